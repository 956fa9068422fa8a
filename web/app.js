// The page: a view over pcmtools. It opens the bank the user picks or drops,
// lists its segments (rows only for the part in view), draws each waveform
// as its row comes into view, plays a segment, replaces its sound and saves
// files, the list and the new bank. Its messages and progress go to the
// status bar (statusbar.js); its kept work to the browser's storage
// (keptwork.js).

import {say, sayFailure, announce, showProgress, hideProgress} from "./statusbar.js";
import {pcmtools} from "./pcmtools.js";
import * as keptWork from "./keptwork.js";
import {parseQuery, compareBy} from "./find.js";
import {makeWaveView} from "./view.js";
import {makeHistory, sameSound} from "./history.js";

const $ = (id) => document.getElementById(id);
const kPictureWidth = 240;
const kPictureHeight = 40;
// Rows made beyond those in view, each way: a fast frame's worth (400 px),
// and no more, since every row in the table is laid out again as rows come
// and go.
const kOverscan = 8;
const kResumeWait = 3000;  // ms

let bank = null;
let work = null;     // {controller, what}: the load or save going on
let audio = null;    // the AudioContext, made on the first play
let playing = null;  // {segment, source, button, label}
let gain = null;     // the volume every sound plays at, in the AudioContext
let playRequest = 0;  // the last Play clicked wins
let unsaved = false;  // replacements changed since the new bank was last saved
const figures = new Map();  // segment -> what its replacement did
const steps = makeHistory();  // the pending work's steps, to undo and redo
// Segments whose last replacement asked was refused, for the search's
// "refused".
const refusedSegments = new Set();
// The bank's file name and the convert's, and how pcmextract names its
// files, as the programs say them (pcmtools.names).
const names = {bank: "", convert: "", prefix: "", suffix: "", example: ""};

// Whether leaving the bank now would lose replacements.
function pending() {
  return bank !== null && bank.replaced.length > 0 && unsaved;
}

// ---------------------------------------------------------------------
// The work kept in the browser's storage for the page (IndexedDB), so that
// a reload or a closed tab loses no replacement: offered back when the
// same bank (its one identity, which the module makes of its layout, and
// a digest of its first and last MiB) is opened again; let go once the
// new bank is saved, every replacement is undone, or the user says so.
// Tabs open on one bank share one work: each change goes into the one
// record and the other tabs take it, so that the later of two
// replacements of a segment holds in both, and a tab that opens a bank
// open elsewhere joins its work rather than being offered to let it go.
// Where the browser keeps nothing for a page opened from disk, the page
// says that its work is kept only while the tab is open. What is stored,
// and how, is keptWork's.
const keeper = {
  key: "",          // the open bank's, once known
  legacy: "",       // where an earlier page kept this bank's work, while offered
  tab: `${Date.now().toString(36)}.${Math.random().toString(36).slice(2)}`,
  offered: null,    // the kept work offered back, until restored or let go
  kept: false,      // whether storage holds the pending work as it is now
  synced: new Map(),  // segment -> {samples, stamp}: the work as it was last kept or taken
  stamps: 0,
  seen: "",         // the stamp of the bank's last change this tab knows of
  release: () => {},  // lets go of this tab's hold of the open bank
  queue: Promise.resolve(),  // other tabs' changes, taken one at a time

  // A bank just opened: its kept work, if any, offered back, or joined
  // where another tab has the bank open.
  async begin(file, opened) {
    this.release();
    this.release = () => {};
    this.key = "";
    this.legacy = "";
    this.offered = null;
    this.kept = false;
    this.seen = "";
    this.synced.clear();
    // Marked once the storage has been looked in, for whoever waits on it.
    $("restore-offer").dataset.looked = "";
    let keys;
    let found;
    let old = null;
    let alike = false;
    let elsewhere;
    try {
      keys = await keptWork.keysOf(file, opened.identity);
      found = await keptWork.get(keys.key);
      if (!found) old = await keptWork.get(keys.legacy);
      if (!found && !old) {
        alike = (await keptWork.keys()).some((other) => typeof other === "string" &&
          other.startsWith("bank\n") && other.endsWith(keys.alike) && other !== keys.key);
      }
      elsewhere = await keptWork.heldElsewhere(keys.key);
      const change = await keptWork.lastChange(keys.key);
      this.seen = change ? change.stamp : "";
    } catch {
      if (bank !== opened) return;
      $("restore-offer").dataset.looked = "yes";
      showKept();
      return;
    }
    if (bank !== opened) return;
    this.key = keys.key;
    this.release = keptWork.hold(keys.key);
    if (found && found.items && found.items.length > 0) {
      if (elsewhere) {
        await this.take(found.items.map((item) => item.segment), found);
        say(`${bank.name} is open in another tab too: its ${count(found.items.length,
          "replacement")} ${found.items.length === 1 ? "is" : "are"} here as well, and a change` +
          " in either tab shows in both.");
      } else {
        this.offered = found;
        offerKept(found, false);
      }
      showKept();
    } else if (old && old.items && old.items.length > 0) {
      this.legacy = keys.legacy;
      this.offered = old;
      offerKept(old, true);
      showKept();
    } else {
      if (alike) {
        say(`Replacements kept in this browser for a bank of ${bank.name}'s size, with the same` +
            " first and last MiB, are not offered: its segments lie otherwise, so it is another" +
            " bank (or this one updated).");
      }
      // Work made while the key was being found is kept now.
      await this.keep();
    }
    $("restore-offer").dataset.looked = "yes";
  },

  // What this tab changed since its work was last kept or taken, written
  // into the bank's one record, and told to the other tabs.
  async keep() {
    if (!this.key || this.offered) return;
    const key = this.key;
    const current = new Map(unsaved ? bank.pending().map((item) => [item.segment, item]) : []);
    const changed = [...new Set([...current.keys(), ...this.synced.keys()])].filter((segment) =>
      (current.get(segment) || {}).samples !== (this.synced.get(segment) || {}).samples);
    if (changed.length === 0) {
      showKept();
      return;
    }
    const stamp = `${this.tab}:${++this.stamps}`;
    const items = changed.filter((segment) => current.has(segment)).map((segment) => ({
      ...current.get(segment), stamp,
      from: figures.has(segment) ? figures.get(segment).name || "" : "",
    }));
    this.kept = false;
    try {
      const {record, stamp: seen} = await keptWork.update(key, this.tab, {
        name: bank.name, put: items, drop: changed.filter((segment) => !current.has(segment)),
      });
      if (key !== this.key) return;
      this.seen = seen;
      for (const segment of changed) {
        if (current.has(segment)) {
          this.synced.set(segment, {samples: current.get(segment).samples, stamp});
        } else {
          this.synced.delete(segment);
        }
      }
      this.kept = Boolean(record) && current.size > 0;
      keptWork.tell({key, tab: this.tab, stamp: seen, segments: changed});
    } catch {
      this.kept = false;
    }
    showKept();
  },

  // The record's state of these segments taken into this tab's bank: a
  // replacement another tab made, or one it undid.
  async take(segments, record) {
    const items = new Map(((record && record.items) || []).map((item) => [item.segment, item]));
    const adopt = [];
    const undone = [];
    for (const segment of segments) {
      const item = items.get(segment);
      const ours = this.synced.get(segment);
      if (item && (!ours || ours.stamp !== item.stamp)) adopt.push(item);
      if (!item && ours) undone.push(segment);
    }
    if (adopt.length > 0) {
      const done = await bank.restore(adopt);
      const now = new Map(bank.pending().map((item) => [item.segment, item]));
      adopt.forEach((item, k) => {
        showReplaced(item.segment, {...done[k], name: item.from});
        this.synced.set(item.segment, {samples: now.get(item.segment).samples,
                                       stamp: item.stamp || ""});
      });
    }
    for (const segment of undone) {
      if (bank.replaced.includes(segment)) bank.revert(segment);
      figures.delete(segment);
      this.synced.delete(segment);
      remakeRow(segment);
    }
    if (adopt.length > 0 || undone.length > 0) {
      unsaved = true;
      this.kept = true;
      updateReplaced();
    }
    return {adopted: adopt, undone};
  },

  // Another tab's change, where the broadcast channel does not bring it:
  // the bank's last change looked at now and then.
  async look() {
    if (!this.key || this.offered || !bank) return;
    const key = this.key;
    const change = await keptWork.lastChange(key).catch(() => null);
    if (!change || change.stamp === this.seen || key !== this.key) return;
    this.seen = change.stamp;
    if (change.tab !== this.tab) this.heard({...change, key, all: true});
  },

  // Another tab's change of this bank's work, taken once this tab is idle.
  heard(message) {
    if (!message || message.key !== this.key || message.tab === this.tab) return;
    if (message.stamp) this.seen = message.stamp;
    this.queue = this.queue.then(async () => {
      while (work || this.offered) await new Promise((resolve) => setTimeout(resolve, 100));
      if (!bank || message.key !== this.key) return;
      if (message.forgotten) {
        this.synced.clear();
        if (message.saved && pending()) {
          // The other tab's work was this one's: saved there.
          unsaved = false;
          this.kept = false;
          updateReplaced();
          say(`The new bank of ${bank.name} was saved in another tab.`);
        } else if (pending()) {
          // Let go there, held here: kept again.
          await this.keep();
          say(`Another tab let the kept replacements of ${bank.name} go; this tab's are kept` +
              " again.");
        }
        showKept();
        return;
      }
      const record = await keptWork.get(this.key).catch(() => null);
      if (message.key !== this.key) return;
      const segments = message.all
        ? [...new Set([...((record && record.items) || []).map((item) => item.segment),
                       ...this.synced.keys()])]
        : message.segments;
      const {adopted, undone} = await this.take(segments, record);
      const said = [...adopted.map((item) => `segment ${item.segment} was replaced` +
                                   (item.from ? ` from ${item.from}` : "")),
                    ...undone.map((segment) => `segment ${segment} was put back`)];
      if (said.length > 0) say(`In another tab, ${said.join(", ")}; it holds here too.`);
    }).catch((error) => sayFailure(error, "Taking another tab's change"));
  },

  // The work let go (saved, undone or given up): for the other tabs too.
  async forget(saved = false) {
    this.offered = null;
    this.kept = false;
    this.synced.clear();
    const {key, legacy} = this;
    this.legacy = "";
    try {
      if (legacy) await keptWork.remove(legacy);
      if (!key) return;
      this.seen = await keptWork.forget(key, this.tab, saved);
    } catch {
      // Nothing was kept.
    }
  },
};
keptWork.listen((message) => keeper.heard(message));
setInterval(() => keeper.look(), 1500);

// The first screen: the work kept in this browser, each with the bank it
// is for, how many replacements and when, to be gone on with by opening
// that bank, or let go here.
async function showKeptWorks() {
  const found = await keptWork.works().catch(() => []);
  const list = $("kept-works-list");
  list.replaceChildren(...found.map(({key, name, count: replaced, saved}) => {
    const item = document.createElement("li");
    const what = `${count(replaced, "replacement")} of ${name}, kept ${new Date(saved).toLocaleString()}`;
    item.append(`${what}: open that bank to go on. `);
    const letGo = document.createElement("button");
    letGo.type = "button";
    letGo.textContent = "Let it go";
    letGo.setAttribute("aria-label", `Let go of the ${what}`);
    letGo.addEventListener("click", async () => {
      letGo.disabled = true;
      if (key.startsWith("bank\n")) {
        await keptWork.forget(key, keeper.tab, false).catch(() => {});
      } else {
        // An earlier page's, kept by the bank's name.
        await keptWork.remove(key).catch(() => {});
      }
      say(`Let go: ${what}.`);
      showKeptWorks();
    });
    item.append(letGo);
    return item;
  }));
  $("kept-works").hidden = found.length === 0 || Boolean(bank);
}

// Where the work stands: kept in the browser, or only while the tab is open.
function showKept() {
  const note = $("kept-note");
  if (!bank || !pending()) {
    note.textContent = "";
  } else if (keeper.kept) {
    note.textContent = "Your replacements are kept in this browser: reopen this bank here" +
      " to have them back, even after closing the tab.";
  } else if (!keeper.key && $("restore-offer").dataset.looked === "yes") {
    note.textContent = "This browser keeps nothing for a page opened from a file, so your" +
      " replacements are kept only while this tab is open: save the new bank before closing it.";
  } else {
    note.textContent = "";
  }
}

// The kept work offered back; until the user chooses, nothing changes.
// Work an earlier page kept (under the bank's name, size and ends alone)
// is offered with a word of that.
function offerKept(found, legacy) {
  const segments = found.items.length;
  const when = new Date(found.saved).toLocaleString();
  $("restore-text").textContent = `${count(segments, "replacement")} of ${found.name}` +
    ` ${segments === 1 ? "is" : "are"} kept in this browser from ${when}.` + (legacy
    ? " An earlier version of this page kept them, knowing a bank only by its name, size and" +
      " first and last MiB: restore them only if this is the bank you worked on."
    : "");
  $("restore-offer").hidden = false;
  setBusy(true, "Restore or let go of the replacements kept from before first");
  for (const button of document.querySelectorAll("#bank .actions button")) {
    button.disabled = false;
  }
  showHistory(false);
  $("save-new").disabled = true;
}

function endOffer() {
  $("restore-offer").hidden = true;
  keeper.offered = null;
  setBusy(false);
}

async function restoreKept() {
  const found = keeper.offered;
  if (!found) return;
  const opened = bank;
  const legacy = keeper.legacy;
  try {
    // Taken as the record has it now: another tab may have changed it.
    const record = legacy ? found : (await keptWork.get(keeper.key).catch(() => null)) || found;
    endOffer();
    const before = workNow();
    const {adopted} = await keeper.take(record.items.map((item) => item.segment), record);
    recordStep(`Restore ${count(adopted.length, "kept replacement")}`, before);
    if (bank !== opened) return;
    if (legacy) {
      // Kept anew under the bank's identity.
      keeper.legacy = "";
      await keptWork.remove(legacy).catch(() => {});
      keeper.synced.clear();
      await keeper.keep();
    }
    say(`Restored ${count(adopted.length, "replacement")} of ${opened.name}.`);
  } catch (error) {
    endOffer();
    sayFailure(error, "Restoring the replacements");
  }
}

async function letKeptGo() {
  endOffer();
  await keeper.forget();
  say("The replacements kept from before were let go.");
}

// Asks before the user's replacements are thrown away; true to go on.
function mayLeave(instead) {
  if (!pending()) return true;
  const leave = window.confirm(`${count(bank.replaced.length, "replaced segment")} of` +
    ` ${bank.name} ha${bank.replaced.length === 1 ? "s" : "ve"} not been saved as a new bank.` +
    ` ${instead} and lose ${bank.replaced.length === 1 ? "it" : "them"}?`);
  // Lost, as the user said: not offered back either.
  if (leave) keeper.forget();
  return leave;
}


const kBusyTitle = "Wait until the save has ended, or stop it with Stop";
const kReadingTitle = "Wait until the sound has been read, or stop it";

// While a bank is read or saved, or a sound read to replace a segment,
// nothing may change what is being saved: the save buttons, Replace from
// files…, and each row's Replace… and Undo.
function setBusy(state, title = kBusyTitle) {
  for (const button of document.querySelectorAll("#bank .actions button")) {
    button.disabled = state;
  }
  // Dither and the lengths apply to reads to come, not to one under way.
  for (const box of [$("dither"), $("resize"), $("trim")]) setChanging(box, state, title);
  for (const control of document.querySelectorAll("#bank .changes")) {
    setChanging(control, state, title);
  }
  showHistory(state);
}

function setChanging(control, busy, title = work ? work.title : kBusyTitle) {
  if (control.tagName === "LABEL") {
    // A label takes no disabled; its file input, itself one of these
    // controls, is disabled, so that a click on the label opens nothing.
    control.classList.toggle("disabled", busy);
    control.setAttribute("aria-disabled", String(busy));
  } else {
    control.disabled = busy;
  }
  if (busy) {
    control.title = title;
  } else {
    control.removeAttribute("title");
  }
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

const count = (n, what) => `${n.toLocaleString("en-US")} ${what}${n === 1 ? "" : "s"}`;

// Stops the load or save going on, saying so; a new one begins.
function cancelWork() {
  if (!work) return;
  work.controller.abort();
  say(`${work.what} was stopped.`);
  work = null;
  hideProgress();
  setBusy(false);
}

// A message of what went before goes; a stop of work going on is said.
function beginWork(what, title = kBusyTitle) {
  say("");
  cancelWork();
  const controller = new AbortController();
  work = {controller, what, title};
  setBusy(true, title);
  return controller;
}

function endWork(controller) {
  if (!work || work.controller !== controller) return false;
  work = null;
  hideProgress();
  setBusy(false);
  return true;
}

async function open(file) {
  if (!mayLeave(`Open ${file.name}`)) return;
  const controller = beginWork(`Opening ${file.name}`);
  stop();
  bank = null;
  $("bank").hidden = true;
  if (file.size === 0) {
    endWork(controller);
    say(`${file.name} is empty: there are no sounds in it.`);
    return;
  }
  try {
    const opened = await pcmtools.openBank(file, {
      signal: controller.signal,
      onProgress: (done, total) => showProgress(`Reading ${file.name}`, done, total),
    });
    const kind = await pcmtools.fileKind(file).catch(() => "");
    if (!endWork(controller)) return;
    show(opened);
    keeper.begin(file, opened);
    if (kind) {
      say(`${file.name} ${await pcmtools.looksLike(kind)}. ${$("message").textContent}`.trim());
    }
  } catch (error) {
    if (!endWork(controller)) return;
    sayFailure(error, `Opening ${file.name}`);
  }
}

function summary() {
  const skipped = bank.count - bank.fileCount;
  if (bank.count === 0) return `${bank.name}: no segments`;
  return `${bank.name}: ${count(bank.count, "segment")}, ${count(bank.fileCount, "file")}` +
    (skipped ? ` (${count(skipped, "skipped segment")} not written)` : "");
}

function show(opened) {
  closeView();
  bank = opened;
  $("kept-works").hidden = true;
  unsaved = false;
  figures.clear();
  steps.clear();
  showHistory();
  refusedSegments.clear();
  hideSummary();
  $("find").value = "";
  fileNames = null;
  order = null;
  showOrder();
  shown = null;
  selected = bank.count ? 0 : -1;
  $("summary").textContent = summary();
  if (bank.count === 0) {
    say(`${bank.name} holds no end marker, so it has no segments and no numbered files.` +
        ` The whole stream can still be saved as ${names.convert}.`);
  }
  const folders = typeof window.showDirectoryPicker === "function";
  $("save-all").textContent = folders ? "Save all files into a folder…" : "Save all files as one zip";
  $("save-all").hidden = bank.fileCount === 0;
  $("save-zip").hidden = !folders || bank.fileCount === 0;
  // A folder picked at once where the engine gives its handle, else
  // through the folder input.
  $("replace-folder").hidden = !folders;
  $("replace-folder-label").hidden = folders;
  $("replace-folder-input").hidden = folders;
  $("save-list").hidden = bank.count === 0;
  $("jump-row").hidden = bank.count === 0;
  $("find-row").hidden = bank.count === 0;
  showCount();
  $("jump").max = String(bank.count);
  // No segments: no table of none.
  $("segments").hidden = bank.count === 0;
  updateReplaced();
  $("bank").hidden = false;
  $("segments").setAttribute("aria-rowcount", String(bank.count + 1));
  resetRows();
  // On a phone's screen the list begins a few screens down: it is scrolled
  // to, from its search on, so that the first rows are in view.
  if (bank.count && matchMedia("(max-width: 40rem)").matches) $("find-row").scrollIntoView({block: "start"});
  announce(`${summary()}. Opened.`);
}

function updateReplaced() {
  keeper.keep();
  showKept();
  const replaced = bank.replaced.length;
  $("find-replaced").hidden = replaced === 0;
  if (shown) filterRows();
  $("save-new").hidden = replaced === 0;
  $("save-new").textContent = replaced
    ? `Save the new bank (${count(replaced, "segment")} replaced)` : "Save the new bank";
  // Where replacements changed lengths, the bank's line says what moves.
  const moved = bank.moved;
  $("summary").textContent = summary() + (moved
    ? `; the offsets of segment ${moved} and on will move` : "");
}

// ---------------------------------------------------------------------
// The list: a row for each segment in view and a few around it, between
// two spacers that stand for the rest.

let rowHeight = 0;
const rows = new Map();  // segment index -> its tr
let listFrame = 0;

function resetRows() {
  for (const row of rows.values()) row.remove();
  rows.clear();
  rowHeight = 0;
  renderRows();
}

// The list's rows: every segment in the bank's order, or those the search
// field finds, in the order a column head asks for (their indices, by
// position in the list).
let shown = null;
let positions = null;  // index -> position, where shown, else -1
let order = null;  // {column, descending}: a column head's order
let fileNames = null;  // each segment's file, or null, once the search has asked
const listCount = () => (shown ? shown.length : bank.count);
const indexAt = (position) => (shown ? shown[position] : position);
const positionOf = (index) => (shown ? (index >= 0 && index < positions.length ? positions[index] : -1) : index);

function filterRows() {
  const query = parseQuery($("find").value, pcmtools.sampleRate);
  const focused = listHasFocus();
  if (!bank || (query.empty && !order)) {
    shown = null;
    positions = null;
  } else {
    const found = [];
    const replaced = new Set(bank.replaced);
    if (!fileNames) fileNames = Array.from({length: bank.count}, (_, i) => bank.segment(i + 1).name);
    // Seconds are text the module makes, asked for only by a term of them.
    const secondsOf = (n) => bank.segment(n).seconds;
    for (let n = 1; n <= bank.count; ++n) {
      const row = {segment: n, samples: bank.samplesOf(n), name: fileNames[n - 1],
                   replaced: replaced.has(n), refused: refusedSegments.has(n),
                   get seconds() {
                     return secondsOf(this.segment);
                   }};
      if (query.matches(row)) found.push(row);
    }
    if (order) found.sort(compareBy(order.column, order.descending));
    shown = found.map((row) => row.segment - 1);
    positions = new Int32Array(bank.count).fill(-1);
    shown.forEach((index, position) => {
      positions[index] = position;
    });
  }
  if (!bank) return;
  showCount();
  // The selected row stays where the list still shows it, else the first
  // row shown is selected.
  if (positionOf(selected) < 0) selected = listCount() ? indexAt(0) : -1;
  resetRows();
  if (focused) focusSelected();
}

// How many rows the search shows, where it hides some.
function showCount() {
  const all = bank.count.toLocaleString("en-US");
  $("find-count").textContent = shown && shown.length < bank.count
    ? `${listCount().toLocaleString("en-US")} of ${all} segments shown` : "";
}

let findFrame = 0;
function findAsTyped() {
  if (!findFrame) findFrame = requestAnimationFrame(() => {
    findFrame = 0;
    if (bank) filterRows();
  });
}

// A column head's order: by it, then by it backwards, then the bank's.
function sortBy(column) {
  if (!bank) return;
  if (!order || order.column !== column) {
    order = {column, descending: false};
  } else if (!order.descending) {
    order.descending = true;
  } else {
    order = null;
  }
  showOrder();
  filterRows();
}

function showOrder() {
  for (const head of document.querySelectorAll("#segments th[data-sort]")) {
    const by = order && head.dataset.sort === order.column;
    head.setAttribute("aria-sort", by ? (order.descending ? "descending" : "ascending") : "none");
  }
}

// ---------------------------------------------------------------------
// The selected row: one, shown and kept while the list scrolls and
// filters, that the keys act on. Only its controls are stops of Tab, so
// that the list costs a few stops, not three a row.

let selected = -1;  // the selected row's segment index

const listHasFocus = () => Boolean(document.activeElement && document.activeElement.closest &&
  document.activeElement.closest("#segments tr[data-index]"));

function markSelected(row, on) {
  row.classList.toggle("selected", on);
  if (on) {
    row.setAttribute("aria-current", "true");
  } else {
    row.removeAttribute("aria-current");
  }
  for (const control of row.querySelectorAll("button:not(.undo-room), input")) {
    control.tabIndex = on ? 0 : -1;
  }
}

function select(index) {
  if (index === selected) return;
  const old = rows.get(selected);
  if (old) markSelected(old, false);
  selected = index;
  const row = rows.get(index);
  if (row) markSelected(row, true);
  // The view follows the selection.
  if (viewing && index >= 0) openView(index);
}

// The selected row made and scrolled to where it can be seen.
function showSelected(block = "nearest") {
  if (selected < 0) return null;
  const position = positionOf(selected);
  if (!rows.has(selected)) scrollToPosition(position);
  const row = rows.get(selected);
  if (row) row.scrollIntoView({block});
  return row || null;
}

function focusSelected() {
  const row = showSelected();
  const button = row && row.querySelector("button");
  if (button) button.focus({preventScroll: true});
}

// Moves the selection by rows (±Infinity: to the first or last row shown).
function moveSelection(by) {
  if (!bank || !listCount()) return;
  const from = Math.max(0, positionOf(selected));
  const to = Math.max(0, Math.min(listCount() - 1, from + by));
  const focused = listHasFocus();
  select(indexAt(to));
  if (focused) {
    focusSelected();
  } else {
    showSelected();
  }
}

function scheduleRows() {
  if (!listFrame) listFrame = requestAnimationFrame(() => {
    listFrame = 0;
    renderRows();
  });
}

// Browsers draw no element taller than some millions of pixels, so a
// longer list is drawn this tall, and its scroll position is scaled.
const kMaxListHeight = 4000000;

function listHeight() {
  return Math.min(listCount() * (rowHeight || 60), kMaxListHeight);
}

// The rows to show, and how far down the first of them is drawn.
function visibleRange() {
  const body = $("segments").tBodies[0];
  const height = rowHeight || 60;
  const total = listHeight();
  const scrolled = Math.max(0, Math.min(-body.getBoundingClientRect().top, total - height));
  const inView = Math.ceil(innerHeight / height) + 1;
  let firstVisible = scrolled / height;
  if (listCount() * height > kMaxListHeight) {
    const travel = Math.max(1, total - innerHeight);
    firstVisible = Math.min(1, scrolled / travel) * Math.max(0, listCount() - inView);
  }
  const top = Math.floor(firstVisible);
  // The row that holds the focus stays, so the keyboard never loses it.
  const focused = document.activeElement && document.activeElement.closest &&
    document.activeElement.closest("tr[data-index]");
  let first = Math.max(0, top - kOverscan);
  let last = Math.min(listCount() - 1, top + inView + kOverscan);
  if (focused) {
    const index = positionOf(Number(focused.dataset.index));
    if (index >= first - kOverscan && index <= last + kOverscan) {
      first = Math.min(first, index);
      last = Math.max(last, index);
    }
  }
  const before = Math.max(0, scrolled - (firstVisible - first) * height);
  return {first, last, before, total};
}

function renderRows() {
  if (!bank) return;
  const body = $("segments").tBodies[0];
  const range = listCount() ? visibleRange() : {first: 0, last: -1, before: 0, total: 0};
  const wanted = new Set();
  for (let position = range.first; position <= range.last; ++position) {
    wanted.add(indexAt(position));
  }
  for (const [index, row] of rows) {
    if (!wanted.has(index)) {
      row.remove();
      rows.delete(index);
    }
  }
  const before = $("spacer-before");
  const after = $("spacer-after");
  let anchor = before;
  for (const index of wanted) {
    let row = rows.get(index);
    if (!row) {
      row = makeRow(index);
      rows.set(index, row);
    }
    if (anchor.nextSibling !== row) anchor.after(row);
    anchor = row;
  }
  if (!rowHeight && rows.size) {
    rowHeight = rows.values().next().value.getBoundingClientRect().height || 60;
    return renderRows();
  }
  const drawn = (range.last - range.first + 1) * rowHeight;
  before.style.height = `${range.before}px`;
  after.style.height = `${Math.max(0, range.total - range.before - drawn)}px`;
  body.append(after);
}

addEventListener("scroll", scheduleRows, {passive: true});
let redrawTimer = 0;
addEventListener("resize", () => {
  rowHeight = 0;
  scheduleRows();
  // The waveforms drawn at the old width, drawn anew once the resize has
  // settled, so that none is stretched.
  clearTimeout(redrawTimer);
  redrawTimer = setTimeout(() => {
    for (const canvas of document.querySelectorAll("#segments canvas[data-drawn]")) {
      if (canvas.width !== pictureWidth(canvas)) draw(canvas);
    }
  }, 150);
});
document.addEventListener("focusin", scheduleRows);

function labelOf(segment) {
  return segment.name || `segment ${segment.segment} (skipped)`;
}

function makeRow(index) {
  const segment = bank.segment(index + 1);
  const row = document.createElement("tr");
  row.dataset.index = String(index);
  row.setAttribute("aria-rowindex", String(index + 2));
  const label = labelOf(segment);
  const cell = (text, className) => {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    row.append(td);
    return td;
  };
  const name = cell(segment.name || "skipped", segment.name ? "name" : "name skipped");
  if (!segment.name) {
    // Why it has no file, since its number may be taken for a file's.
    const why = document.createElement("span");
    why.className = "figures";
    why.textContent = "pcmextract writes no file for it";
    why.title = `${bank.whySkipped(segment.segment)}.`;
    name.append(why);
  }
  if (segment.replaced) {
    const mark = document.createElement("span");
    mark.className = "replaced";
    const done = figures.get(segment.segment);
    // The file its sound came from, where it is known.
    mark.textContent = done && done.name && done.name !== segment.name
      ? ` replaced from ${done.name}` : " replaced";
    name.append(mark);
    if (done) {
      const shown = document.createElement("span");
      shown.className = "figures";
      shown.textContent = bank.figuresOf(done);
      name.append(shown);
    }
  }
  cell(String(segment.segment), "number").dataset.label = "Segment";
  cell(segment.samples.toLocaleString("en-US"), "number").dataset.label = "Samples";
  cell(segment.seconds, "number").dataset.label = "Seconds";
  const canvas = document.createElement("canvas");
  canvas.setAttribute("role", "img");
  canvas.setAttribute("aria-label", `Waveform of ${label}${segment.replaced ? ", replaced" : ""}`);
  canvas.dataset.segment = String(segment.segment);
  cell("", "picture").append(canvas);
  const controls = cell("", "controls");
  const play = document.createElement("button");
  play.type = "button";
  play.textContent = playing && playing.segment === segment.segment ? "Stop" : "Play";
  play.setAttribute("aria-label", `${play.textContent} ${label}`);
  play.dataset.act = "play";
  if (playing && playing.segment === segment.segment) playing.button = play;
  controls.append(play);
  if (segment.name) {
    const save = document.createElement("button");
    save.type = "button";
    save.textContent = "Save";
    save.setAttribute("aria-label", `Save ${segment.name}`);
    save.dataset.act = "save";
    controls.append(save);
  }
  const pick = document.createElement("input");
  pick.type = "file";
  pick.accept = "audio/*,.wav,.mp3,.ogg,.oga,.flac";
  pick.className = "hidden-input";
  pick.id = `replace-${segment.segment}`;
  pick.setAttribute("aria-label", `Replace ${label}`);
  const replace = document.createElement("label");
  replace.className = "button";
  replace.htmlFor = pick.id;
  replace.textContent = "Replace…";
  pick.classList.add("changes");
  replace.classList.add("changes");
  setChanging(pick, work !== null || keeper.offered !== null);
  setChanging(replace, work !== null || keeper.offered !== null);
  controls.append(pick, replace);
  const undo = document.createElement("button");
  undo.type = "button";
  undo.textContent = "Undo";
  if (segment.replaced) {
    undo.setAttribute("aria-label", `Undo the replacement of ${label}`);
    undo.dataset.act = "undo";
    undo.classList.add("changes");
    setChanging(undo, work !== null || keeper.offered !== null);
  } else {
    // Its room kept, so that no row's buttons move when one is replaced.
    undo.className = "undo-room";
    undo.tabIndex = -1;
    undo.setAttribute("aria-hidden", "true");
  }
  controls.append(undo);
  markSelected(row, index === selected);
  pictures.observe(canvas);
  return row;
}

// The rows' controls, drops and selection, heard once for the whole list
// rather than by each row made as the list scrolls.
const rowOf = (event) => event.target.closest && event.target.closest("tr[data-index]");
const segmentOfRow = (row) => Number(row.dataset.index) + 1;
{
  const body = $("segments").tBodies[0];
  body.addEventListener("click", (event) => {
    const button = event.target.closest("button[data-act]");
    const row = button && rowOf(event);
    if (!row) return;
    const n = segmentOfRow(row);
    const segment = bank.segment(n);
    if (button.dataset.act === "play") toggle(n, button, labelOf(segment), event.detail);
    else if (button.dataset.act === "save") saveOne(segment.name);
    else if (button.dataset.act === "undo") revert(n);
  });
  body.addEventListener("change", (event) => {
    const row = rowOf(event);
    if (!row || !event.target.matches("input[type=file]")) return;
    const [file] = event.target.files;
    if (file) replaceWith(segmentOfRow(row), file);
    event.target.value = "";
  });
  // A sound dropped on a row replaces its segment's.
  body.addEventListener("dragover", (event) => {
    const row = rowOf(event);
    if (!row) return;
    event.preventDefault();
    event.stopPropagation();
    row.classList.add("over");
  });
  body.addEventListener("dragleave", (event) => {
    const row = rowOf(event);
    if (row) row.classList.remove("over");
  });
  body.addEventListener("drop", (event) => {
    const row = rowOf(event);
    if (!row) return;
    event.preventDefault();
    event.stopPropagation();
    row.classList.remove("over");
    $("drop").classList.remove("over");
    droppedOnRow(segmentOfRow(row), event.dataTransfer);
  });
  const selectRow = (event) => {
    const row = rowOf(event);
    if (row) select(Number(row.dataset.index));
  };
  body.addEventListener("pointerdown", selectRow);
  body.addEventListener("focusin", selectRow);
}

// A row made anew shows what changed in it.
function remakeRow(n) {
  const index = n - 1;
  const old = rows.get(index);
  if (!old) return;
  const focusedLabel = old.contains(document.activeElement)
    ? document.activeElement.getAttribute("aria-label") : null;
  const row = makeRow(index);
  old.replaceWith(row);
  rows.set(index, row);
  if (focusedLabel) {
    const again = Array.from(row.querySelectorAll("button, input"))
      .find((e) => e.getAttribute("aria-label") === focusedLabel) || row.querySelector("button");
    if (again) again.focus();
  }
}

// The waveforms come into view wait until the list has stood still for a
// moment: a row that a fast scroll passes is never drawn, and no frame of a
// scroll waits for one.
const kStill = 80;  // ms since the last scroll
const inView = new Set();  // canvases in view and not yet drawn
let lastScroll = 0;
let drawTimer = 0;
addEventListener("scroll", () => {
  lastScroll = performance.now();
}, {passive: true});

function drawWhenStill() {
  if (drawTimer) return;
  const wait = Math.max(0, lastScroll + kStill - performance.now());
  drawTimer = setTimeout(() => {
    drawTimer = 0;
    if (performance.now() - lastScroll < kStill) {
      drawWhenStill();
      return;
    }
    for (const canvas of inView) {
      inView.delete(canvas);
      if (!canvas.isConnected) continue;
      pictures.unobserve(canvas);
      draw(canvas);
    }
  }, wait);
}

const pictures = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    if (entry.isIntersecting) {
      inView.add(entry.target);
    } else {
      inView.delete(entry.target);
    }
  }
  if (inView.size) drawWhenStill();
}, {rootMargin: "200px"});

// At the screen's pixel density, so that the line is as sharp as text.
const pixelRatio = () => Math.max(1, Math.min(4, window.devicePixelRatio || 1));
const pictureWidth = (canvas) => Math.round((canvas.clientWidth || kPictureWidth) * pixelRatio());

async function draw(canvas) {
  const drawn = bank;
  const ratio = pixelRatio();
  const width = pictureWidth(canvas);
  const height = Math.round(kPictureHeight * ratio);
  let low, high;
  try {
    ({low, high} = await drawn.envelope(Number(canvas.dataset.segment), width));
  } catch (error) {
    if (drawn === bank) sayFailure(error, "Drawing a waveform");
    return;
  }
  if (drawn !== bank || !canvas.isConnected) return;
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  const middle = height / 2;
  context.clearRect(0, 0, width, height);
  context.fillStyle = getComputedStyle(canvas).color;
  const line = Math.max(1, Math.round(ratio));
  for (let x = 0; x < width; ++x) {
    // Silence is a line one (CSS) pixel high.
    const top = Math.floor(middle - high[x] * middle);
    const bottom = Math.max(top + line, Math.ceil(middle - low[x] * middle));
    context.fillRect(x, top, 1, bottom - top);
  }
  canvas.dataset.drawn = "1";
}

// ---------------------------------------------------------------------
// Playing: from the segment's samples, one sound at a time.

function setPlayButton(button, label, state) {
  if (!button) return;
  button.textContent = state;
  button.setAttribute("aria-label", `${state === "Preparing…" ? "Preparing" : state} ${label}`);
  button.setAttribute("aria-busy", state === "Preparing…" ? "true" : "false");
}

function stop() {
  if (!playing) return;
  const {source, button, label} = playing;
  playing = null;
  if (source) {
    source.onended = null;
    try {
      source.stop();
    } catch {
      // Not started yet.
    }
  }
  setPlayButton(button, label, "Play");
  showPlayhead();
}

async function toggle(n, button, label, clicks) {
  // The second click of a double click, or a click while the sound is
  // being prepared, changes nothing: one sound plays.
  if (playing && playing.segment === n && (clicks > 1 || !playing.source)) return;
  if (playing && playing.segment === n) {
    stop();
    ++playRequest;
    return;
  }
  await play(n, button, label);
}

// Plays segment n (from its sample from to to, where given; the bank's own
// sound, where own, else the view's choice for it), its button saying so.
async function play(n, button, label, {from = 0, to = null, own = hearsOwn(n)} = {}) {
  stop();
  const request = ++playRequest;
  playing = {segment: n, source: null, button, label};
  setPlayButton(button, label, "Preparing…");
  try {
    audio = audio || new AudioContext();
    const samples = own ? await bank.ownSamples(n) : await bank.samples(n);
    // A browser with no way to play sound never resumes.
    if (audio.state !== "running" && !await Promise.race([
      audio.resume().then(() => true),
      new Promise((resolve) => setTimeout(() => resolve(false), kResumeWait)),
    ])) {
      throw pcmtools.failure("This browser cannot play sound now: it has no sound output it may use.");
    }
    // A later click has taken over.
    if (request !== playRequest) return;
    const sound = audio.createBuffer(1, Math.max(1, samples.length), pcmtools.sampleRate);
    const channel = sound.getChannelData(0);
    for (let k = 0; k < samples.length; ++k) channel[k] = (samples[k] - 128) / 128;
    const source = audio.createBufferSource();
    source.buffer = sound;
    const start = Math.max(0, Math.min(from, samples.length));
    const end = to === null ? samples.length : Math.max(start, Math.min(to, samples.length));
    source.loop = $("loop").checked;
    if (to !== null) {
      source.loopStart = start / pcmtools.sampleRate;
      source.loopEnd = end / pcmtools.sampleRate;
    }
    if (!gain) {
      gain = audio.createGain();
      gain.connect(audio.destination);
    }
    gain.gain.value = volume();
    source.connect(gain);
    source.onended = () => {
      if (playing && playing.source === source) stop();
    };
    Object.assign(playing, {source, own, from: start, to: end, length: samples.length,
                            startedAt: audio.currentTime});
    setPlayButton(playing.button, label, "Stop");
    if (source.loop || to === null) {
      source.start(0, start / pcmtools.sampleRate);
    } else {
      source.start(0, start / pcmtools.sampleRate, (end - start) / pcmtools.sampleRate);
    }
    followPlayhead();
  } catch (error) {
    if (request === playRequest) {
      stop();
      sayFailure(error, `Playing ${label}`);
    }
  }
}

// The sample playing now, or null.
function playheadNow() {
  if (!playing || !playing.source) return null;
  const gone = (audio.currentTime - playing.startedAt) * pcmtools.sampleRate;
  if (playing.source.loop) {
    const loopStart = playing.to === playing.length ? 0 : playing.from;
    const loopLength = Math.max(1, playing.to - loopStart);
    const past = playing.from + gone;
    return past < playing.to ? past : loopStart + ((past - loopStart) % loopLength);
  }
  return Math.min(playing.to, playing.from + gone);
}

// ---------------------------------------------------------------------
// The view: the selected row's sound up close (Enter), zoomed and played
// from a point or a part; for a replaced segment the bank's own sound
// above the replacement, and B to switch which one sounds.

const waves = {own: makeWaveView($("view-own"), pcmtools.sampleRate),
               new: makeWaveView($("view-wave"), pcmtools.sampleRate)};
let viewing = null;  // {segment, label, replaced, hearOwn, length}
let viewRequest = 0;  // the last row asked for wins

const hearsOwn = (n) => Boolean(viewing && viewing.segment === n && viewing.hearOwn);

async function openView(index) {
  const n = index + 1;
  const segment = bank.segment(n);
  const request = ++viewRequest;
  const label = labelOf(segment);
  let samples, own;
  try {
    [samples, own] = await Promise.all([bank.samples(n), segment.replaced ? bank.ownSamples(n) : null]);
  } catch (error) {
    if (request === viewRequest) sayFailure(error, `Showing ${label}`);
    return;
  }
  // A later row (the selection moved on), or a close, or another bank,
  // has taken over.
  if (request !== viewRequest) return;
  viewing = {segment: n, label, replaced: segment.replaced, hearOwn: false, length: samples.length};
  $("view").hidden = false;
  $("view-title").textContent = `${label}, segment ${n}`;
  for (const id of ["view-own-label", "view-own", "view-new-label"]) $(id).hidden = !own;
  $("view-ab").hidden = !own;
  $("view-wave").setAttribute("aria-label", `Waveform of ${label}${own ? ", replaced" : ""}, up close`);
  $("view-own").setAttribute("aria-label", `Waveform of the bank's own sound of ${label}, up close`);
  showHearing();
  waves.new.show(samples);
  if (own) {
    waves.own.show(own);
    // Both show the same part, of the longer.
    if (own.length > samples.length) syncParts(waves.own);
    else syncParts(waves.new);
  }
  showPart();
}

function closeView() {
  ++viewRequest;
  if (!viewing) return;
  if (playing && playing.segment === viewing.segment && playing.button === $("view-play")) stop();
  viewing = null;
  $("view").hidden = true;
}

// Every wave shows the part that wave shows.
function syncParts(from) {
  for (const wave of Object.values(waves)) {
    if (wave !== from) wave.part = from.part;
  }
}

// What the view shows, in samples and seconds, and where it plays.
function showPart() {
  if (!viewing) return;
  const {start, span} = waves.new.part;
  const first = Math.round(start);
  const last = Math.round(start + span);
  const seconds = (n) => (n / pcmtools.sampleRate).toFixed(3);
  const head = playheadNow();
  $("view-at").textContent = `samples ${first.toLocaleString("en-US")}–${last.toLocaleString("en-US")}` +
    ` of ${viewing.length.toLocaleString("en-US")} (${seconds(first)}–${seconds(last)} s)` +
    (head !== null && playing.segment === viewing.segment
      ? `, playing at ${seconds(head)} s` : "");
}

function showPlayhead() {
  if (!viewing) return;
  const head = playing && playing.segment === viewing.segment ? playheadNow() : null;
  for (const wave of Object.values(waves)) {
    wave.playhead = head;
    wave.draw();
  }
  showPart();
}

let playheadFrame = 0;
function followPlayhead() {
  if (playheadFrame) return;
  const frame = () => {
    showPlayhead();
    playheadFrame = viewing && playing && playing.source ? requestAnimationFrame(frame) : 0;
  };
  playheadFrame = requestAnimationFrame(frame);
}

function zoomView(factor, at) {
  if (!viewing) return;
  waves.new.zoom(factor, at);
  syncParts(waves.new);
  showPart();
}

function panView(share) {
  if (!viewing) return;
  waves.new.pan(share * waves.new.part.span);
  syncParts(waves.new);
  showPart();
}

function fitView() {
  if (!viewing) return;
  waves.new.fit();
  waves.own.fit();
  if (!$("view-own").hidden && waves.own.part.span > waves.new.part.span) syncParts(waves.own);
  else syncParts(waves.new);
  showPart();
}

// Plays the view's sound: the part selected, else from the start.
function playView(part = null) {
  if (!viewing) return;
  const n = viewing.segment;
  const chosen = part || (waves.new.selection ? {from: waves.new.selection[0], to: waves.new.selection[1]} : {});
  if (!part && playing && playing.segment === n) {
    stop();
    ++playRequest;
    return;
  }
  play(n, $("view-play"), viewing.label, chosen);
}

function showHearing() {
  const own = viewing && viewing.hearOwn;
  $("view-ab").setAttribute("aria-pressed", String(Boolean(own)));
  $("view-ab").textContent = own ? "Hearing the bank's own (B)" : "Hear the bank's own (B)";
  $("view-own").classList.toggle("hearing", Boolean(own));
  $("view-wave").classList.toggle("hearing", Boolean(viewing && viewing.replaced && !own));
  $("view-own-label").textContent = own ? "The bank's own sound, heard" : "The bank's own sound";
  $("view-new-label").textContent = viewing && viewing.replaced && !own ? "The replacement, heard"
    : "The replacement";
}

// A/B: the other sound, from where this one is, while it plays.
function switchHearing() {
  if (!viewing || $("view-ab").hidden) return;
  viewing.hearOwn = !viewing.hearOwn;
  showHearing();
  if (playing && playing.segment === viewing.segment && playing.source) {
    const at = Math.floor(playheadNow());
    const {to, length, button, label} = playing;
    play(viewing.segment, button, label, {from: at, to: to === length ? null : to, own: viewing.hearOwn});
  }
}

// Two fingers on a wave: spread or pinched, it zooms, and moved, it pans,
// so that the samples under them stay under them. Once two are down, no
// finger plays or selects until all are up.
const pinch = {
  down: new Map(),  // pointer id -> its x on the wave, of the touches down
  last: null,  // {middle, apart}: the two as last seen, while they pinch
  held: false,  // a pinch began and not every finger is up yet

  fingers() {
    const [a, b] = this.down.values();
    return {middle: (a + b) / 2, apart: Math.max(8, Math.abs(a - b))};
  },
  start(event) {
    if (event.pointerType !== "touch") return false;
    this.down.set(event.pointerId, event.offsetX);
    if (this.down.size !== 2) return this.held;
    this.held = true;
    this.last = this.fingers();
    return true;
  },
  move(event, canvas) {
    if (!this.down.has(event.pointerId)) return this.held;
    this.down.set(event.pointerId, event.offsetX);
    if (!this.last || this.down.size !== 2) return this.held;
    const now = this.fingers();
    const width = Math.max(1, canvas.clientWidth);
    const {start, span} = waves.new.part;
    const under = start + (this.last.middle / width) * span;
    const wider = span * (this.last.apart / now.apart);
    waves.new.part = {start: under - (now.middle / width) * wider, span: wider};
    syncParts(waves.new);
    showPart();
    this.last = now;
    return true;
  },
  end(event) {
    this.down.delete(event.pointerId);
    if (this.down.size < 2) this.last = null;
    const held = this.held;
    if (this.down.size === 0) this.held = false;
    return held;
  },
};

// Pointer on a wave: a click plays from there, a drag plays the part.
let dragFrom = null;
for (const canvas of [$("view-wave"), $("view-own")]) {
  canvas.addEventListener("pointerdown", (event) => {
    if (!viewing) return;
    try {
      canvas.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the browser does not track: its moves reach the wave alone.
    }
    if (pinch.start(event)) {
      dragFrom = null;
      return;
    }
    dragFrom = {x: event.offsetX, sample: waves.new.sampleAt(event.offsetX)};
  });
  canvas.addEventListener("pointermove", (event) => {
    if (pinch.move(event, canvas)) return;
    if (!dragFrom || Math.abs(event.offsetX - dragFrom.x) < 4) return;
    const here = waves.new.sampleAt(event.offsetX);
    const part = [Math.min(dragFrom.sample, here), Math.max(dragFrom.sample, here)];
    for (const wave of Object.values(waves)) {
      wave.selection = part;
      wave.draw();
    }
  });
  canvas.addEventListener("pointercancel", (event) => {
    pinch.end(event);
    dragFrom = null;
  });
  canvas.addEventListener("pointerup", (event) => {
    if (pinch.end(event) || !dragFrom) return;
    const moved = Math.abs(event.offsetX - dragFrom.x) >= 4;
    const from = dragFrom.sample;
    dragFrom = null;
    if (moved) {
      const [a, b] = waves.new.selection;
      playView({from: a, to: b});
    } else {
      for (const wave of Object.values(waves)) wave.selection = null;
      playView({from});
    }
  });
  canvas.addEventListener("wheel", (event) => {
    if (!viewing) return;
    event.preventDefault();
    const across = Math.abs(event.deltaX) > Math.abs(event.deltaY);
    if (event.shiftKey || across) {
      const by = across ? event.deltaX : event.deltaY;
      panView(by / Math.max(1, canvas.clientWidth));
    } else {
      zoomView(Math.exp(-event.deltaY / 300), waves.new.sampleAt(event.offsetX));
    }
  }, {passive: false});
}
$("view-play").addEventListener("click", () => playView());
$("view-zoom-in").addEventListener("click", () => zoomView(2));
$("view-zoom-out").addEventListener("click", () => zoomView(0.5));
$("view-fit").addEventListener("click", fitView);
$("view-ab").addEventListener("click", switchHearing);
$("view-close").addEventListener("click", closeView);
addEventListener("resize", () => viewing && showPlayhead());

// The volume every sound plays at: the slider's square, which the ear
// hears as even steps; kept for the next visit where the browser lets the
// page keep it.
const kVolumeKey = "pcmtools-volume";
const volume = () => (Number($("volume").value) / 100) ** 2;
function volumeChanged() {
  $("volume").setAttribute("aria-valuetext", `${$("volume").value}%`);
  if (gain) gain.gain.value = volume();
  try {
    localStorage.setItem(kVolumeKey, $("volume").value);
  } catch {
    // Kept for this visit only.
  }
}
try {
  const kept = localStorage.getItem(kVolumeKey);
  if (kept !== null && Number.isFinite(Number(kept))) $("volume").value = kept;
} catch {
  // The browser keeps nothing for the page.
}
$("volume").setAttribute("aria-valuetext", `${$("volume").value}%`);
$("volume").addEventListener("input", volumeChanged);
$("loop").addEventListener("change", () => {
  if (playing && playing.source) playing.source.loop = $("loop").checked;
});

// ---------------------------------------------------------------------
// The keys, off while the user types in a field: ↑ and ↓ (Home, End, Page
// Up and Down) move the selected row, Space plays and stops it, L loops, R
// replaces its sound, / goes to the search, ? lists them.

const typing = (target) => target.matches && (target.matches("textarea, select, [contenteditable]") ||
  (target.matches("input") && !["checkbox", "radio", "button", "file"].includes(target.type)));
const kPage = 10;  // rows a Page Up or Down moves, where no row has been measured

function playSelected() {
  if (viewing && viewing.segment === selected + 1) {
    playView();
    return;
  }
  const row = showSelected();
  const button = row && row.querySelector("button");
  if (button) button.click();
}

function replaceSelected() {
  const row = showSelected();
  const pick = row && row.querySelector("input[type=file]");
  if (pick && !pick.disabled) pick.click();
  else if (pick) changesRefused();
}

function toggleKeys() {
  const dialog = $("keys");
  if (dialog.open) {
    dialog.close();
  } else {
    dialog.showModal();
  }
}

document.addEventListener("keydown", (event) => {
  // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo (⌘ on a Mac); in a text
  // field the field's own.
  if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.defaultPrevented &&
      /^[zy]$/i.test(event.key) && !typing(event.target) && bank && !$("bank").hidden &&
      !$("keys").open) {
    event.preventDefault();
    moveInHistory(event.key.toLowerCase() === "y" || event.shiftKey ? 1 : -1);
    return;
  }
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
  if (typing(event.target)) return;
  if (event.key === "?") {
    event.preventDefault();
    toggleKeys();
    return;
  }
  if ($("keys").open || !bank || $("bank").hidden) return;
  if (viewing && viewKey(event)) {
    event.preventDefault();
    return;
  }
  const inView = Math.max(1, Math.floor(innerHeight / (rowHeight || innerHeight / kPage)) - 1);
  const moves = {ArrowDown: 1, ArrowUp: -1, PageDown: inView, PageUp: -inView, Home: -Infinity,
                 End: Infinity};
  if (event.key in moves) {
    event.preventDefault();
    moveSelection(moves[event.key]);
  } else if (event.key === " ") {
    // A focused button or box takes Space as its own press.
    if (event.target.matches && event.target.matches("button, input, label")) return;
    event.preventDefault();
    playSelected();
  } else if (event.key === "l" || event.key === "L") {
    event.preventDefault();
    $("loop").click();
  } else if (event.key === "r" || event.key === "R") {
    event.preventDefault();
    replaceSelected();
  } else if (event.key === "/") {
    event.preventDefault();
    $("find").focus();
  } else if (event.key === "Enter" && selected >= 0 &&
             !(event.target.matches && event.target.matches("button, input, label, a, summary"))) {
    event.preventDefault();
    openView(selected);
  }
});

// The view's own keys; true where the key was one.
function viewKey(event) {
  const keys = {
    "+": () => zoomView(2), "=": () => zoomView(2), "-": () => zoomView(0.5), "0": fitView,
    ArrowLeft: () => panView(-0.25), ArrowRight: () => panView(0.25),
    b: switchHearing, B: switchHearing, Escape: closeView,
  };
  if (!(event.key in keys)) return false;
  keys[event.key]();
  return true;
}
$("keys-open").addEventListener("click", toggleKeys);
$("keys-close").addEventListener("click", () => $("keys").close());

// ---------------------------------------------------------------------
// Replacing a sound

// Nothing changes what a save is writing.
function changesRefused() {
  if (keeper.offered) {
    say("Restore or let go of the replacements kept from before first.");
    return true;
  }
  if (!work) return false;
  say(`${work.what} is going on: wait until it has ended to change a segment.`);
  return true;
}

// Whether replacements are dithered (the choice beside Replace from
// files…), for every replacement.
const dithered = () => $("dither").checked;
// Whether replacements made now take their sounds' lengths, or are cut to
// their segments' where longer: one or the other.
const resizing = () => $("resize").checked;
const trimming = () => $("trim").checked;
$("resize").addEventListener("change", () => {
  if ($("resize").checked) $("trim").checked = false;
});
$("trim").addEventListener("change", () => {
  if ($("trim").checked) $("resize").checked = false;
});

// A sound read to replace segments, shown with its progress and a Stop;
// run(options) does the reading with them; where it fails, the segment
// for (if any) was refused.
async function readSounds(label, run, segment = 0) {
  if (changesRefused()) return null;
  const shownBank = bank;
  const controller = beginWork(label, kReadingTitle);
  showProgress(label, 0, 0);
  try {
    const done = await run({
      dither: dithered(),
      resize: resizing(),
      trim: trimming(),
      signal: controller.signal,
      onProgress: (finished, total) => {
        if (work && work.controller === controller) showProgress(label, finished, total);
      },
    });
    if (!endWork(controller) || shownBank !== bank) return null;
    return done;
  } catch (error) {
    if (!endWork(controller) || shownBank !== bank) return null;
    if (error.name !== "AbortError") {
      if (error.tooLong) {
        // A way on from a sound too long.
        say(`${error.message} Tick “Cut longer sounds to fit” to put it in cut at the segment's` +
            " length, or “Segments take their sounds' lengths” to put it in whole.");
      } else {
        sayFailure(error, label);
      }
      if (segment) refusedSegments.add(segment);
    }
    return null;
  }
}

function showReplaced(n, done) {
  unsaved = true;
  figures.set(n, done);
  refusedSegments.delete(n);
  if (viewing && viewing.segment === n) openView(n - 1);
  if (playing && playing.segment === n) stop();
  remakeRow(n);
}

async function replaceWith(n, file) {
  const before = workNow();
  const done = await readSounds(`Reading ${file.name}`,
                                (options) => bank.replaceAudio(n, file, options), n);
  if (!done) return;
  showReplaced(n, {...done, name: file.name});
  recordStep(`Replace segment ${n} from ${file.name}`, before);
  updateReplaced();
  const note = done.note ? `; ${done.note}` : "";
  announce(`Segment ${n} replaced from ${file.name}: ${bank.figuresOf(done)}${note}.`);
}

// Many sound files, each for the segment of the file it is named as; what
// was done is said as pcmbank replace says it.
async function replaceMany(files) {
  const before = workNow();
  const result = await readSounds(`Reading ${count(files.length, "sound file")}`,
                                  (options) => bank.replaceFiles(files, options));
  recordStep(`Replace from ${count(files.length, "file")}`, before);
  if (!result) return;
  // Each line with the segment it is about, to be told in segment order
  // (a file that names none after every segment).
  const segmentOf = (name) => {
    try {
      return bank.segmentOfFile(name);
    } catch {
      return Infinity;
    }
  };
  const done = [];
  for (const {name, segment} of result.kept) {
    const from = figures.has(segment) ? figures.get(segment).name : "";
    done.push([segment, `${name} matches segment ${segment} of the bank; segment ${segment}` +
               ` keeps its replacement${from ? ` from ${from}` : ""}`]);
  }
  for (const replaced of result.replaced) {
    const n = replaced.segment;
    const from = replaced.again && figures.has(n) ? figures.get(n).name : "";
    showReplaced(n, replaced);
    done.push([n, bank.replacedLine(replaced, {again: replaced.again}) +
               `${from ? ` (it was from ${from})` : ""}`]);
  }
  for (const name of result.unchanged) {
    const n = bank.segmentOfFile(name);
    figures.delete(n);
    remakeRow(n);
    done.push([n, `${name} matches segment ${n} and changed nothing`]);
  }
  for (const note of result.notes) done.push([segmentOf(note.split(":")[0]), note]);
  const refused = result.refused.map(({name, reason}) => [segmentOf(name), reason]);
  for (const [n] of refused) {
    if (Number.isFinite(n)) refusedSegments.add(n);
  }
  const bySegment = (a, b) => a[0] - b[0];
  done.sort(bySegment);
  refused.sort(bySegment);
  if (result.replaced.length > 0 || result.unchanged.length > 0) unsaved = true;
  updateReplaced();
  const parts = [`${result.replaced.length.toLocaleString("en-US")} replaced`];
  const kept = result.kept.length;
  if (kept) {
    parts.push(`${kept.toLocaleString("en-US")} matched, keeping` +
               ` ${kept === 1 ? "a pending replacement" : "pending replacements"}`);
  }
  parts.push(`${result.unchanged.length.toLocaleString("en-US")} changed nothing`);
  parts.push(`${refused.length.toLocaleString("en-US")} refused`);
  const counts = `${count(files.length, "file")}: ${parts.join(", ")}`;
  showSummary(counts, refused.map(([, line]) => line), done.map(([, line]) => line),
              files.length - refused.length);
  say(counts);
}

// What Replace from files… did, kept in view above the list until it is
// dismissed or another bank opens: the counts, the refusals, and the rest
// folded away: what the files that were not refused (others) did.
function showSummary(counts, refused, done, others) {
  $("replace-counts").textContent = counts;
  $("replace-refused").replaceChildren(...refused.map((line) => {
    const item = document.createElement("li");
    item.textContent = `Refused: ${line}`;
    return item;
  }));
  $("replace-details").hidden = done.length === 0;
  $("replace-details").open = false;
  const files = refused.length === 0 ? (others === 1 ? "the file" : "each file")
    : (others === 1 ? "the other file" : `each of the other ${count(others, "file")}`);
  $("replace-details-label").textContent = `What ${files} did`;
  $("replace-done").replaceChildren(...done.map((line) => {
    const item = document.createElement("li");
    item.textContent = line;
    return item;
  }));
  $("replace-summary").hidden = false;
}

function hideSummary() {
  $("replace-summary").hidden = true;
  $("replace-refused").replaceChildren();
  $("replace-done").replaceChildren();
}

function revert(n) {
  if (changesRefused()) return;
  const before = workNow();
  putBack(n);
  recordStep(`Put back segment ${n}'s own sound`, before);
  updateReplaced();
  announce(`The replacement of segment ${n} was undone.`);
}

// Segment n's own sound again, in the bank and on its row.
function putBack(n) {
  bank.revert(n);
  unsaved = true;
  figures.delete(n);
  if (playing && playing.segment === n) stop();
  remakeRow(n);
  if (viewing && viewing.segment === n) openView(n - 1);
}

// Every replacement undone, as one step.
function undoAll() {
  if (!bank || changesRefused()) return;
  const before = workNow();
  const all = bank.replaced;
  for (const n of all) putBack(n);
  recordStep(`Undo all ${count(all.length, "replacement")}`, before);
  updateReplaced();
  say(`${count(all.length, "replacement")} undone; Redo puts ${all.length === 1 ? "it" : "them"}` +
      " back.");
}

// ---------------------------------------------------------------------
// Undo and redo: each change to the pending work is a step (steps), made
// of each segment's state before and after it. A step undone or done again
// leaves alone a segment that another tab has changed since, and says so.

// The pending work as it is now: segment -> {segment, samples, resize,
// figures}.
function workNow() {
  if (!bank) return new Map();
  return new Map(bank.pending().map((item) => [item.segment, {...item, figures: figures.get(item.segment)}]));
}

function recordStep(label, before) {
  if (bank && steps.record(label, before, workNow())) showHistory();
}

// Undo (by -1) or redo (by 1) the next step.
async function moveInHistory(by) {
  if (!bank || changesRefused()) return;
  const step = by < 0 ? steps.back : steps.ahead;
  if (!step) return;
  const [from, to] = by < 0 ? ["after", "before"] : ["before", "after"];
  const now = workNow();
  const changedElsewhere = [];
  const wanted = [];
  const ownAgain = [];  // segments whose sound the step leaves the bank's own
  for (const change of step.changes) {
    if (!sameSound(now.get(change.segment), change[from])) {
      changedElsewhere.push(change.segment);
    } else if (change[to]) {
      wanted.push(change[to]);
    } else {
      ownAgain.push(change.segment);
    }
  }
  // The sounds put in first: stopped or failed, they leave every segment
  // as it was, and the step stays where it is.
  if (wanted.length > 0) {
    const label = `${by < 0 ? "Undoing" : "Redoing"} ${step.label.toLowerCase()}`;
    const controller = beginWork(label);
    try {
      await bank.restore(wanted, {signal: controller.signal});
    } catch (error) {
      if (endWork(controller)) sayFailure(error, label);
      updateReplaced();
      return;
    }
    if (!endWork(controller)) return;
    for (const state of wanted) {
      showReplaced(state.segment, state.figures || {name: ""});
    }
  }
  for (const n of ownAgain) putBack(n);
  // The states as the bank now holds them, for the way back.
  const after = workNow();
  for (const change of step.changes) {
    if (!changedElsewhere.includes(change.segment)) change[to] = after.get(change.segment) || null;
  }
  steps.moved(by);
  unsaved = true;
  updateReplaced();
  showHistory();
  const done = `${by < 0 ? "Undone" : "Redone"}: ${step.label}`;
  if (changedElsewhere.length > 0) {
    say(`${done}, but for ${changedElsewhere.length === 1 ? "segment" : "segments"}` +
        ` ${changedElsewhere.join(", ")}, changed in another tab since: left as ${
          changedElsewhere.length === 1 ? "it is" : "they are"}.`);
  } else {
    say(`${done}.`);
  }
}

// The Undo and Redo buttons, each naming its step, and the last steps.
const kStepsShown = 12;
function showHistory(busy = Boolean(work)) {
  const back = steps.back;
  const ahead = steps.ahead;
  $("undo").disabled = busy || !back;
  $("redo").disabled = busy || !ahead;
  $("undo-all").disabled = busy || !bank || bank.replaced.length === 0;
  $("undo").setAttribute("aria-label", back ? `Undo: ${back.label}` : "Undo");
  $("redo").setAttribute("aria-label", ahead ? `Redo: ${ahead.label}` : "Redo");
  $("undo").title = back ? `Undo: ${back.label}` : "Nothing to undo";
  $("redo").title = ahead ? `Redo: ${ahead.label}` : "Nothing to redo";
  const list = steps.list();
  $("history").hidden = list.length === 0;
  $("history-steps").replaceChildren(...list.slice(-kStepsShown).map(({label, done}, k, shownSteps) => {
    const item = document.createElement("li");
    item.textContent = done ? label : `${label} (undone)`;
    item.className = done ? "" : "undone";
    if (done && (k === shownSteps.length - 1 || !shownSteps[k + 1].done)) {
      item.setAttribute("aria-current", "step");
    }
    return item;
  }));
}

// ---------------------------------------------------------------------
// Saving

async function task(label, run) {
  const controller = beginWork(label);
  showProgress(label, 0, 1);  // shown from the start, with its Stop
  try {
    const done = await run(controller.signal, (finished, total) => {
      if (work && work.controller === controller) showProgress(label, finished, total);
    });
    if (!endWork(controller)) return;
    if (done) {
      say(done);
      announce(done);
    }
  } catch (error) {
    if (!endWork(controller)) return;
    if (error.name !== "AbortError") sayFailure(error, label);
  }
}

async function saveOne(name) {
  try {
    const bytes = await bank.extract(name);
    download(new Blob([bytes], {type: "audio/wav"}), name);
    say(`Saved ${name} (${count(bytes.length, "byte")}) where the browser keeps downloads.`);
    announce(`Saved ${name}.`);
  } catch (error) {
    sayFailure(error, `Saving ${name}`);
  }
}

// The bank's name without its extension, for the files saved from it.
function stem() {
  return bank.name.replace(/\.[^.]*$/, "");
}

function zipName() {
  return stem() + ".zip";
}

function saveZip() {
  return task("Saving the files into a zip", async (signal, onProgress) => {
    if (typeof window.showSaveFilePicker === "function") {
      // Straight into the file, so the zip is never held whole.
      const handle = await window.showSaveFilePicker({suggestedName: zipName()});
      await bank.zipTo(await handle.createWritable(), {onProgress, signal, name: zipName()});
    } else {
      download(await bank.zip({onProgress, signal, name: zipName()}), zipName());
    }
    return `Saved ${count(bank.fileCount, "file")} into ${zipName()}.`;
  });
}

function saveAll() {
  if (typeof window.showDirectoryPicker !== "function") return saveZip();
  return task("Saving the files", async (signal, onProgress) => {
    bank.check();  // before asking for a folder
    const folder = await window.showDirectoryPicker({mode: "readwrite"});
    await bank.saveToFolder(folder, {onProgress, signal});
    return `Saved ${bank.fileCount} files into ${folder.name}.`;
  });
}

function saveConvert() {
  return task(`Saving ${names.convert}`, async (signal, onProgress) => {
    if (typeof window.showSaveFilePicker === "function") {
      // Straight into the file, so the stream is never held whole.
      bank.checkConvert();  // before asking for a file
      const handle = await window.showSaveFilePicker({suggestedName: names.convert});
      await bank.convertTo(await handle.createWritable(), {onProgress, signal, name: handle.name});
    } else {
      download(await bank.convert({onProgress, signal}), names.convert);
    }
    return `Saved ${names.convert}.`;
  });
}

function saveNewBank() {
  return task("Saving the new bank", async (signal, onProgress) => {
    const made = await bank.newBank({signal, onProgress});
    download(made, names.bank);
    unsaved = false;
    // The kept work let go behind the message: a work of thousands of
    // segments takes the storage a while to delete, and a change made
    // meanwhile is kept after it.
    keeper.forget(true).then(showKept);
    showKept();
    return `Saved the new bank as ${names.bank}, with ${count(bank.replaced.length, "segment")}` +
      " replaced and every other byte as it was.";
  });
}

function saveList() {
  download(new Blob([bank.list()], {type: "text/csv"}), stem() + ".csv");
  say(`Saved the list as ${stem()}.csv where the browser keeps downloads.`);
  announce("Saved the list.");
}

// Goes to a segment by number or file name, for what find-in-page cannot
// reach: rows out of view are not in the page.
function jump(event) {
  event.preventDefault();
  const wanted = $("jump").value.trim();
  if (!wanted) {
    say(`Give a segment's number (42) or a file's name (${names.example}) to go to.`);
    return;
  }
  // A number in plain digits is a segment's, a file's name in any case,
  // with or without its .wav, that file's segment, as pcmbank reads them.
  const n = bank.segmentNamed(wanted);
  if (n === 0) {
    say(`There is no segment or file ${wanted}.`);
    return;
  }
  // A skipped segment is gone to, saying which files are nearest, since
  // its number may be meant as a file's.
  const skipped = bank.whySkipped(n);
  say(skipped ? `${skipped}.` : "");
  // A segment the search hides: the whole list is shown again.
  if (positionOf(n - 1) < 0) {
    $("find").value = "";
    filterRows();
  }
  select(n - 1);
  showSelected("start");
  focusSelected();
}

// The list scrolled so that the row at position is made, at the top.
function scrollToPosition(position) {
  const body = $("segments").tBodies[0];
  const height = rowHeight || 60;
  const inView = Math.ceil(innerHeight / height) + 1;
  let offset = position * height;
  if (listCount() * height > kMaxListHeight) {
    offset = (position / Math.max(1, listCount() - inView)) * Math.max(1, listHeight() - innerHeight);
  }
  scrollTo(0, body.getBoundingClientRect().top + scrollY + offset);
  renderRows();
}

$("pick").addEventListener("change", (event) => {
  const [file] = event.target.files;
  // Emptied, so that picking the same file again opens it again.
  event.target.value = "";
  if (file) open(file);
});

// Closing or reloading the tab asks first while replacements are unsaved
// and not kept in the browser.
addEventListener("beforeunload", (event) => {
  if (!pending() || keeper.kept) return;
  event.preventDefault();
  event.returnValue = "";
});

// Which of the files are sounds, by their first bytes.
function soundsAmong(files) {
  return Promise.all(files.map((file) => pcmtools.isSound(file).catch(() => false)));
}

// A drop that is not all sounds: one file opens as a bank (after asking,
// where work is pending); several are refused, naming what is no sound.
function droppedOthers(files, sounds) {
  if (files.length === 1) {
    open(files[0]);
    return;
  }
  const others = files.filter((file, k) => !sounds[k]).map((file) => file.name);
  say(`${others.join(", ")}: ${others.length === 1 ? "not a sound" : "not sounds"}, dropped` +
      ` with ${count(files.length - others.length, "other file")}. Drop a bank alone to open` +
      " it, or sounds alone to put them back.");
}

// Sounds dropped anywhere but on a row replace the segments of the files
// they are named as, as Replace from files… does; a sound never opens as
// a bank.
async function dropped(files) {
  if (files.length === 0) return;
  const sounds = await soundsAmong(files);
  if (!sounds.every(Boolean)) {
    droppedOthers(files, sounds);
    return;
  }
  if (!bank) {
    say(`${count(files.length, "sound")} dropped, but no bank is open: open the bank first` +
        ` (${names.bank}), then drop the sounds to put them back.`);
    return;
  }
  if (files.length > 1) {
    await replaceMany(files);
    return;
  }
  const [file] = files;
  let n;
  try {
    n = bank.segmentOfFile(file.name);
  } catch {
    say(`${file.name} is a sound, but` +
        ` ${await pcmtools.notNamedAs(", so it replaces no segment: drop it on its row")}.`);
    return;
  }
  await replaceWith(n, file);
}

// On a row: one sound replaces its segment; a folder is taken as it is
// anywhere; a bank (one file that is no sound) opens; several files are
// refused, naming them.
async function droppedOnRow(n, transfer) {
  if (droppedFolderIn(transfer)) return;
  const files = [...transfer.files];
  if (files.length === 0) return;
  const sounds = await soundsAmong(files);
  if (files.length > 1) {
    say(`${files.map((file) => file.name).join(", ")}: ${files.length} files dropped on row` +
        ` ${n}, which takes one sound. Replace from files… takes many.`);
    return;
  }
  if (!sounds[0]) {
    droppedOthers(files, sounds);
    return;
  }
  await replaceWith(n, files[0]);
}

// A folder dropped: its sounds put back, as pcmbank replace takes a
// folder. False where the drop holds no folder.
function droppedFolderIn(transfer) {
  const [item] = transfer.items || [];
  const entry = item && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
  if (!entry || !entry.isDirectory) return false;
  // Where the browser gives the folder as a handle (Chromium), it is read
  // through that, asked for while the drop lasts: its entries read
  // otherwise fail for a page opened from a file.
  const handle = item.getAsFileSystemHandle ? item.getAsFileSystemHandle() : null;
  if (bank && !changesRefused()) {
    const files = handle ? handle.then(filesOfHandle, () => filesOfEntry(entry))
      : filesOfEntry(entry);
    files.then((found) => droppedFolder(entry.name, found)).catch((error) =>
      say(`${entry.name}: cannot read the folder (${error.message}).`));
  } else if (!bank) {
    say(`${entry.name} is a folder, which cannot be opened as a bank: drop the bank's file itself.`);
  }
  return true;
}

// The files of a dropped folder that are named as pcmextract names its
// files, as pcmbank replace takes a folder.
async function droppedFolder(name, files) {
  if (files.length === 0) {
    say(`${name} holds no file named as pcmextract names its files (${names.example})` +
        ` that ${bank.name} has.`);
    return;
  }
  await replaceMany(files);
}

// Whether the bank has a file of that name.
function named(name) {
  try {
    bank.segmentOfFile(name);
    return true;
  } catch {
    return false;
  }
}

async function filesOfEntry(entry) {
  const files = [];
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const item of batch) {
      if (!item.isFile || !named(item.name)) continue;
      files.push(await new Promise((resolve, reject) => item.file(resolve, reject)));
    }
  }
  return files;
}

// The folder's files asked for kAsksAtOnce at a time, in its order: the
// browser answers each ask on its own (Chromium took 4.5-5.0 s for 2,745
// files asked one after another).
const kAsksAtOnce = 32;
async function filesOfHandle(handle) {
  const found = [];
  for await (const item of handle.values()) {
    if (item.kind === "file" && named(item.name)) found.push(item);
  }
  const files = new Array(found.length);
  let next = 0;
  const ask = async () => {
    while (next < found.length) {
      const k = next++;
      files[k] = await found[k].getFile();
    }
  };
  await Promise.all(Array.from({length: Math.min(kAsksAtOnce, found.length)}, ask));
  return files;
}

// Replace from a folder…: the folder the picker gives, read as a dropped
// one is.
async function replaceFromFolder() {
  if (!bank || changesRefused()) return;
  let handle;
  try {
    handle = await window.showDirectoryPicker({id: "pcmtools-sounds", mode: "read"});
  } catch (error) {
    if (error.name !== "AbortError") sayFailure(error, "Picking a folder");
    return;
  }
  let files;
  try {
    files = await filesOfHandle(handle);
  } catch (error) {
    say(`${handle.name}: cannot read the folder (${error.message}).`);
    return;
  }
  await droppedFolder(handle.name, files);
}

// The folder input's files: the folder's own, not those of folders in it,
// as a dropped or picked folder's.
function folderPicked() {
  const input = $("replace-folder-input");
  const picked = [...input.files];
  input.value = "";
  if (picked.length === 0 || !bank || changesRefused()) return;
  const [name] = (picked[0].webkitRelativePath || picked[0].name).split("/");
  droppedFolder(name, picked.filter((file) =>
    (file.webkitRelativePath || file.name).split("/").length <= 2 && named(file.name)));
}
$("replace-folder").addEventListener("click", replaceFromFolder);
$("replace-folder-input").addEventListener("change", folderPicked);

$("replace-files").addEventListener("change", () => {
  const files = [...$("replace-files").files];
  $("replace-files").value = "";
  if (files.length > 0) replaceMany(files);
});
$("save-all").addEventListener("click", saveAll);
$("save-zip").addEventListener("click", saveZip);
$("save-convert").addEventListener("click", saveConvert);
$("save-new").addEventListener("click", saveNewBank);
$("save-list").addEventListener("click", saveList);
$("stop-work").addEventListener("click", cancelWork);
$("replace-dismiss").addEventListener("click", hideSummary);
$("message-close").addEventListener("click", () => say(""));
$("find").addEventListener("input", findAsTyped);
$("find-row").addEventListener("submit", (event) => event.preventDefault());
$("find-replaced").addEventListener("click", () => {
  $("find").value = "replaced";
  filterRows();
});
for (const head of document.querySelectorAll("#segments th[data-sort] button")) {
  head.addEventListener("click", () => sortBy(head.closest("th").dataset.sort));
}
$("restore").addEventListener("click", restoreKept);
showKeptWorks();
$("undo").addEventListener("click", () => moveInHistory(-1));
$("redo").addEventListener("click", () => moveInHistory(1));
$("undo-all").addEventListener("click", undoAll);
$("let-go").addEventListener("click", letKeptGo);
$("jump-row").addEventListener("submit", jump);
pcmtools.names().then((said) => {
  Object.assign(names, said);
  document.title = `pcmtools: the sounds of ${names.bank}`;
  for (const element of document.querySelectorAll("[data-name]")) {
    element.textContent = names[element.dataset.name];
  }
  $("jump").placeholder = `42 or ${names.example}`;
});

// Dropping anywhere else on the page opens the file; the browser would
// otherwise open it itself.
for (const name of ["dragenter", "dragover"]) {
  document.addEventListener(name, (event) => {
    event.preventDefault();
    $("drop").classList.add("over");
  });
}
document.addEventListener("dragleave", () => $("drop").classList.remove("over"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  $("drop").classList.remove("over");
  if (droppedFolderIn(event.dataTransfer)) return;
  dropped([...event.dataTransfer.files]);
});
