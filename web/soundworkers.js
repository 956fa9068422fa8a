// soundWorkers: sound files made into the bank's samples on every core.
// Each worker runs the page's own module script and the workers' bundle, with a module
// of its own, and makes the samples of the files it is handed; the page
// takes them in the files' order. A file is handed as itself, or as its
// bytes read by the page where handing a file costs the page more than
// reading it (Chromium) or a worker cannot read it (WebKit); a file too
// large to read whole goes as itself. A file that is no WAV file (the
// browser decodes it, which a worker cannot) or that a worker cannot read
// is left to the page.

import {failure, isFailure, text} from "./pcmmodule.js";
import * as pcmModule from "./pcmmodule.js";
import * as soundReader from "./soundreader.js";

// In a worker: each ask {id, name, bytes or file, dither, room, segment,
// length} is answered {id, samples, notes, busy} (busy: the ms it took);
// {id, page: "decode", bytes} for a file that is no WAV file, or "read"
// for one it could not read or make, for the page to make (with its
// bytes back, where it was given them); or {id, error, notes} with the
// programs' words. The asks are made one at a time, each once the one
// before is done: the module holds one sound's state.
function serve() {
  const loaded = pcmModule.load().then((wasm) => ({wasm, reader: soundReader.make(wasm)}));
  let last = Promise.resolve();
  // A file handed as itself and no larger than kReadAtOnce is read as
  // soon as it is asked for, beside the sound being made: the module
  // makes one sound at a time, and a worker that read each file in its
  // turn waited on every read.
  const kReadAtOnce = 1024 * 1024;
  self.onmessage = ({data}) => {
    const read = data.file && data.file.size <= kReadAtOnce ? soundReader.readWhole(data.file) : null;
    last = last.then(async () => make({...data, bytes: data.bytes || (read && await read) || null}));
  };
  async function make({id, name, bytes, file, dither, room, resize, segment, length}) {
    const notes = [];
    const back = (page) => self.postMessage({id, page, bytes}, bytes ? [bytes.buffer] : []);
    try {
      const {wasm, reader} = await loaded;
      const began = performance.now();
      const samples = await reader.samplesOf(bytes ? {name} : file, {
        dither, room, resize, wavOnly: true,
        tooLong: (count) => failure(`${name}: ${text(wasm, wasm._pcm_too_long(count, segment, length))}`),
        onNote: (note) => notes.push(note),
      }, bytes);
      if (!samples) {
        back("decode");
      } else {
        self.postMessage({id, samples, notes, busy: performance.now() - began}, [samples.buffer]);
        // The file's bytes freed at once: the collector of a busy worker
        // comes late.
        if (bytes) pcmModule.release(bytes);
      }
    } catch (error) {
      // A read the worker could not make (WebKit's workers cannot read a
      // picked file), or anything it did not foresee, the page makes.
      if (!isFailure(error) || error.cause) back("read");
      else self.postMessage({id, error: error.message, notes});
    }
  }
}

// Whether workers may make sounds (until one could not run or make one
// from its bytes), and whether they may read a picked file (until one
// could not).
let workersRun = typeof Worker === "function" && typeof document === "object";
let workersRead = workersRun;

// Workers for a batch of files: at most kMost, one fewer than the cores,
// one for each 16 files. kFirst start, and one more whenever the workers
// were busy more than kBusy of the time over their last four answers
// each, so that sounds made faster than the page reads them keep few
// workers, each holding a module's memory. prepare(file, bytes, options)
// resolves to {samples, notes}, or {page: true, bytes} (bytes null where
// they are not had) for the page to make them, or rejects with the
// programs' words (and the notes said before them); bytes are the
// file's, read whole, or null for the worker to read it; they are the
// worker's once handed. The worker with the fewest asks is handed the
// next. close() ends the workers. Without workers every file is the
// page's.
function pool(files) {
  const kMost = 8;
  const count = workersRun
    ? Math.min(kMost, Math.max(1, (navigator.hardwareConcurrency || 2) - 1), Math.ceil(files / 16))
    : 0;
  const kFirst = 2;
  const kBusy = 0.6;
  // A worker that cannot run leaves what it was asked to the page.
  const workers = pcmModule.moduleWorkers("sounds", () => {
    workersRun = false;
    return {page: "run"};
  });
  // The answers since the workers were last counted, and how long the
  // workers were busy on them.
  let since = performance.now();
  let answers = 0;
  let busy = 0;
  const answered = (took) => {
    answers += 1;
    busy += took;
    if (answers < 4 * workers.size) return;
    const now = performance.now();
    if (busy > kBusy * (now - since) * workers.size) grow();
    since = now;
    answers = 0;
    busy = 0;
  };
  let grows = true;
  const grow = () => {
    if (!grows || workers.size >= count) return;
    try {
      workers.add();
    } catch {
      // As many as could be made.
      grows = false;
    }
  };
  while (grows && workers.size < Math.min(kFirst, count)) grow();
  // Whether a picked file is handed to a worker as itself rather than as
  // its bytes read by the page: Chromium asks the browser about each file
  // handed, on the page's thread, for as long as the page's own read of
  // it takes, where Firefox's hand-over costs next to nothing. Found from
  // the time the first kTried files took to hand (timers are coarse: at
  // most kCheap ms for all of them).
  const kTried = 16;
  const kCheap = 2;
  let handCost = 0;
  let handed = 0;
  let filesHanded = true;
  return {
    get size() {
      return workers.size;
    },
    // Whether the page should hand files as themselves (else as bytes).
    get handsFiles() {
      return workers.size > 0 && workersRun && workersRead && filesHanded;
    },
    async prepare(file, bytes, options) {
      if (workers.size === 0 || !workersRun || (!bytes && !workersRead)) {
        return {page: true, bytes};
      }
      const ask = {name: file.name, ...options};
      let answer;
      if (bytes) {
        answer = workers.ask({...ask, bytes}, [bytes.buffer]);
      } else {
        const before = performance.now();
        answer = workers.ask({...ask, file});
        if (handed < kTried) {
          handCost += performance.now() - before;
          handed += 1;
          if (handed === kTried && handCost > kCheap) filesHanded = false;
        }
      }
      const data = await answer;
      if (data.busy !== undefined) answered(data.busy);
      const {samples, notes, error, page, bytes: back} = data;
      // What could not be made is not asked again: one that could not read
      // a picked file leaves the rest of those to the page, any other all.
      if (page === "read") {
        if (bytes) workersRun = false;
        else workersRead = false;
      }
      if (page) return {page: true, bytes: back || null};
      if (error) throw Object.assign(failure(error), {notes});
      return {samples, notes};
    },
    close: () => workers.close(),
  };
}

export {serve, pool};
