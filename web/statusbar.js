// statusBar: the bar fixed to the window's foot, where the page says what
// it is doing and what came of it: a message (with Dismiss), the progress
// of the work going on, and for a screen reader what has just happened.

import {pcmtools} from "./pcmtools.js";

const $ = (id) => document.getElementById(id);

function say(text) {
  $("message").textContent = text;
  updateBar();
}

// The bar at the window's foot, shown while it has progress or a
// message; the page's foot kept clear of it.
function updateBar() {
  const message = $("message").textContent !== "";
  $("message-close").hidden = !message;
  $("status-bar").hidden = !message && $("progress-row").hidden;
  // Clear of it too: what focus or a jump scrolls to.
  const clear = $("status-bar").hidden ? "" : `${$("status-bar").offsetHeight + 16}px`;
  document.body.style.paddingBottom = clear;
  document.documentElement.style.scrollPaddingBottom = clear;
}

// A failure as the user is told it: in the programs' words where pcmtools
// gave them; an error it did not foresee is named as one, with what was
// being done, never shown bare.
function sayFailure(error, what) {
  if (pcmtools.isFailure(error)) {
    say(error.message);
  } else {
    say(`${what} failed: the page met an error it did not foresee (${error.name}:` +
        ` ${error.message}). Nothing was saved or changed by it.`);
  }
}

// For a screen reader: what has just happened.
function announce(text) {
  $("status").textContent = text;
}

let progressFrame = 0;
let progressState = null;
// Shown at most once an animation frame, however often it is told.
function showProgress(label, done, total) {
  progressState = {label, done, total};
  if (progressFrame) return;
  progressFrame = requestAnimationFrame(() => {
    progressFrame = 0;
    if (!progressState) return;
    $("progress-row").hidden = false;
    updateBar();
    $("progress-label").textContent = progressState.label;
    if (progressState.total > 0) {
      $("progress").value = progressState.done / progressState.total;
    } else {
      $("progress").removeAttribute("value");  // going on, of no known length
    }
  });
}

function hideProgress() {
  progressState = null;
  $("progress-row").hidden = true;
  $("stop-work").hidden = false;
  updateBar();
}

export {say, sayFailure, announce, showProgress, hideProgress};
