// history: the steps of the pending work, each undone and done again
// whole: a replacement, a row put back, a batch from files or a folder, a
// restore, an undo of all.
//
//   const steps = makeHistory()
//   steps.record(label, before, after)
//                     before and after: Maps of segment -> its state
//                     ({samples, resize, ...}), absent for the bank's own
//                     sound; records a step of the segments whose sound
//                     differs, which drops the steps undone; false where
//                     none differs
//   steps.back        the step Undo would undo, or null; steps.ahead, Redo's
//   steps.moved(by)   past one step: -1 once back is undone, 1 once ahead
//                     is done again
//   steps.list()      [{label, done}], the first first
//   steps.clear()
//
// A step is {label, changes: [{segment, before, after}]}, each state the
// segment's before and after the step, or null for the bank's own sound;
// the caller keeps a change's states true as it undoes and redoes it.

const kKept = 100;  // steps kept, the oldest let go first

// Whether two states of a segment hold one sound: the same samples, taken
// the same way (absent or null: the bank's own).
export const sameSound = (a, b) => (a ? a.samples : null) === (b ? b.samples : null) &&
  Boolean(a && a.resize) === Boolean(b && b.resize);

export function makeHistory() {
  let steps = [];
  let done = 0;  // steps[0..done) are done, the rest undone

  return {
    record(label, before, after) {
      const changes = [];
      for (const segment of new Set([...before.keys(), ...after.keys()])) {
        const was = before.get(segment) || null;
        const now = after.get(segment) || null;
        if (!sameSound(was, now)) changes.push({segment, before: was, after: now});
      }
      if (changes.length === 0) return false;
      changes.sort((a, b) => a.segment - b.segment);
      steps = [...steps.slice(0, done), {label, changes}].slice(-kKept);
      done = steps.length;
      return true;
    },
    get back() {
      return done > 0 ? steps[done - 1] : null;
    },
    get ahead() {
      return done < steps.length ? steps[done] : null;
    },
    moved(by) {
      done = Math.max(0, Math.min(steps.length, done + by));
    },
    list() {
      return steps.map((step, k) => ({label: step.label, done: k < done}));
    },
    clear() {
      steps = [];
      done = 0;
    },
  };
}
