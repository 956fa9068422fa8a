// soundWorkers: sound files made into the bank's samples on every core.
// Each worker runs the page's own module and library scripts (their text,
// taken from the page) with a module of its own, and reads and resamples
// the files it is handed; the page takes their samples in the files'
// order. A file that is no WAV file (the browser decodes it, which a
// worker cannot) or that a worker cannot read is left to the page.
"use strict";

const soundWorkers = (() => {
  const {failure, isFailure, text} = pcmModule;

  // In a worker: each ask {id, file, dither, room, segment, length} is
  // answered {id, samples, notes}; {id, page: "decode"} for a file that is
  // no WAV file, or "read" for one it could not read, for the page to
  // make; or {id, error, notes} with the programs' words.
  function serve() {
    const loaded = pcmModule.load().then((wasm) => ({wasm, reader: soundReader.make(wasm)}));
    self.onmessage = async ({data: {id, file, dither, room, segment, length}}) => {
      const notes = [];
      try {
        const {wasm, reader} = await loaded;
        const name = file.name;
        const samples = await reader.samplesOf(file, {
          dither, room, wavOnly: true,
          tooLong: (count) => failure(`${name}: ${text(wasm, wasm._pcm_too_long(count, segment, length))}`),
          onNote: (note) => notes.push(note),
        });
        if (!samples) {
          self.postMessage({id, page: "decode"});
        } else {
          self.postMessage({id, samples, notes}, [samples.buffer]);
        }
      } catch (error) {
        // A read the worker could not make (WebKit's workers cannot read a
        // picked file), or anything it did not foresee, the page makes.
        if (!isFailure(error) || error.cause) self.postMessage({id, page: "read"});
        else self.postMessage({id, error: error.message, notes});
      }
    };
  }

  // Whether workers may prepare sounds: until one could not read a file
  // (or could not run).
  let workersPrepare = typeof Worker === "function" && typeof document === "object";
  let scriptUrl = null;

  // Workers for a batch of files (at most kMost, one fewer than the cores,
  // one for each 16 files): prepare(file, options) resolves to {samples,
  // notes}, or null for the page to make them, or rejects with the
  // programs' words (and the notes said before them); close() ends the
  // workers. Without workers every file is the page's.
  function pool(files) {
    const kMost = 8;
    const count = workersPrepare
      ? Math.min(kMost, Math.max(1, (navigator.hardwareConcurrency || 2) - 1), Math.ceil(files / 16))
      : 0;
    const workers = [];
    const waiting = new Map();
    let nextId = 0;
    const start = () => {
      if (!scriptUrl) {
        const script = [document.getElementById("module-script").textContent,
                        document.getElementById("library-script").textContent,
                        "soundWorkers.serve();\n"].join("\n");
        // The page's own choice of build goes with it.
        scriptUrl = URL.createObjectURL(new Blob([script], {type: "text/javascript"})) +
          (pcmModule.kind === "plain" ? "#plain-module" : "");
      }
      const worker = new Worker(scriptUrl);
      worker.onmessage = ({data}) => {
        const asked = waiting.get(data.id);
        waiting.delete(data.id);
        asked.resolve(data);
      };
      // A worker that cannot run leaves what it was asked to the page.
      worker.onerror = (event) => {
        event.preventDefault();
        for (const [id, asked] of waiting) {
          if (asked.worker === worker) {
            waiting.delete(id);
            asked.resolve({page: "read"});
          }
        }
      };
      workers.push(worker);
    };
    // One worker first; the rest once it has made a sound, so that an
    // engine whose workers cannot read a picked file (WebKit's) starts
    // only the one.
    let grown = false;
    const grow = () => {
      grown = true;
      try {
        while (workers.length < count) start();
      } catch {
        // As many as could be made.
      }
    };
    try {
      if (count > 0) start();
    } catch {
      workers.splice(0).forEach((worker) => worker.terminate());
    }
    let turn = 0;
    return {
      get size() {
        return workers.length;
      },
      async prepare(file, options) {
        if (workers.length === 0 || !workersPrepare) return null;
        const worker = workers[turn++ % workers.length];
        const id = nextId++;
        const answer = new Promise((resolve) => waiting.set(id, {resolve, worker}));
        worker.postMessage({id, file, ...options});
        const {samples, notes, error, page} = await answer;
        // One that could not read (or run) is not asked again: the page
        // makes the rest, as it does a file that is no WAV file.
        if (page === "read") workersPrepare = false;
        if (page) return null;
        if (error) throw Object.assign(failure(error), {notes});
        if (!grown) grow();
        return {samples, notes};
      },
      close() {
        workers.splice(0).forEach((worker) => worker.terminate());
      },
    };
  }

  return Object.freeze({serve, pool});
})();
