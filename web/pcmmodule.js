// pcmModule: the compiled module and what every part of pcmtools does with
// it: load it once, run one bank's scan or write at a time, read a Blob's
// slices, hand bytes to the module a block at a time, take its words, and
// make the failures the programs' words are thrown in.

import {kReadSize, checkSignal, release, readSlice, readPlanned, eachSlice} from "./blobreads.js";

// A module of one function that gives a v128: valid where the engine
// runs WebAssembly SIMD.
const kSimdProbe = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // the magic and version
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,  // a type: () -> v128
  0x03, 0x02, 0x01, 0x00,  // one function of it
  0x0a, 0x16, 0x01, 0x14, 0x00, 0xfd, 0x0c, ...new Array(16).fill(0), 0x0b,  // v128.const 0
]);
// The page's address ending in #plain-module takes the plain build
// whatever the engine runs, to tell one build from the other.
const kind = !location.hash.includes("plain-module") && WebAssembly.validate(kSimdProbe)
  ? "simd" : "plain";

let modulePromise = null;
// The module's WebAssembly is in the page, so nothing is fetched.
function load() {
  if (!modulePromise) {
    const [create, base64] = kind === "simd" ? [createPcmModuleSimd, kPcmWebAssemblySimd]
      : [createPcmModule, kPcmWebAssembly];
    const wasmBinary = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    modulePromise = create({wasmBinary});
  }
  return modulePromise;
}

// The module's scan and its writer keep their state between blocks, so
// one bank is scanned or written at a time.
let running = Promise.resolve();
function oneAtATime(task) {
  const run = running.then(task, task);
  running = run.catch(() => {});
  return run;
}

// A failure in the programs' words: what pcmtools throws on purpose, as
// told from what it did not foresee (isFailure).
const failures = new WeakSet();
function failure(message, options) {
  const error = new Error(message, options);
  failures.add(error);
  return error;
}

// The module's text at pointer.
const text = (wasm, pointer) => wasm.UTF8ToString(pointer);

// The module's words for text the page hands it in its block: say(length)
// gives them.
function withText(wasm, given, say) {
  const bytes = new TextEncoder().encode(given.slice(0, 100));
  wasm.HEAPU8.set(bytes, wasm._pcm_block());
  return text(wasm, say(bytes.length));
}

// The name a Blob is told by: its own, else the bank's.
function nameOf(wasm, blob) {
  return blob && typeof blob.name === "string" && blob.name ? blob.name : text(wasm, wasm._pcm_bank_name());
}

// pcmbank's words for a file that could not be read (deed: a FileDeed's
// number), the browser's error as the reason, then after: "NAME: cannot
// read it (NotReadableError: ...)"; a file that gave fewer bytes than it
// has: "NAME: it changed while the page read it".
const readFailed = (wasm, name, deed, after = "") => (cause) => {
  if (!cause) return failure(`${name}: ${text(wasm, wasm._pcm_changed())}${after}`);
  // At most three bytes a unit, which the module's text has room for.
  const reason = new TextEncoder().encode(String(cause.message || cause.name).slice(0, 160));
  wasm.HEAPU8.set(reason, wasm._pcm_block());
  return failure(`${name}: ${text(wasm, wasm._pcm_cannot(deed, reason.length))}${after}`, {cause});
};

// pcmextract's words for a bank that could not be read.
const couldNotRead = (name) => (cause) => failure(`Could not read ${name}`, {cause});

// Hands bytes to the module a block at a time; each(length, at) runs while
// the block holds them, with nothing awaited in between.
function throughBlock(wasm, bytes, each) {
  const block = wasm._pcm_block();
  const size = wasm._pcm_block_size();
  for (let at = 0; at < bytes.length; at += size) {
    const piece = bytes.subarray(at, Math.min(at + size, bytes.length));
    wasm.HEAPU8.set(piece, block);
    each(piece.length, at);
  }
}

// The header the module made, or pcmextract's words where it would not
// fit (failedName: the file's name, or a function that gives it).
function header(wasm, made, failedName) {
  if (!made) {
    throw failure(`Could not write to ${typeof failedName === "function" ? failedName() : failedName}`);
  }
  const output = wasm._pcm_output();
  return wasm.HEAPU8.slice(output, output + wasm._pcm_header_size());
}

// A Blob of type made of the bytes handed to copy(bytes), in order. copy
// copies them at once, so that their array may be used again, into an
// array of kFoldSize that becomes a Blob of its own when full (bytes as
// large are made a Blob at once): a browser may keep a Blob's bytes out
// of the page's memory, and on disk, and Chromium spends on each Blob it
// is handed about as long as on 8 MiB of its bytes (the 850 MB zip, its
// pieces of 1 MiB each a Blob, took 2.9-3.5 s; gathered into 8 MiB,
// 2.5-3.0 s; larger Blobs were slower in WebKitGTK). done() gives the
// Blob once its first and last bytes read back: a browser that runs out
// of room for Blobs makes one still, of the right size, and fails every
// read of it, a download's too. name is the file it is for, in the
// failure's words. made() gives it unchecked, for a caller that reads it
// all back.
const kFoldSize = kReadSize;
function blobBuilder(type, name) {
  const blobs = [];
  let stage = null;
  let filled = 0;
  // What was copied and is not yet in a Blob made one.
  const fold = () => {
    if (filled > 0) blobs.push(new Blob([stage.subarray(0, filled)]));
    filled = 0;
  };
  // The Blob of all that was given, unchecked.
  const made = () => {
    fold();
    return new Blob(blobs, {type});
  };
  return {
    copy(bytes) {
      if (filled === 0 && bytes.length >= kFoldSize) {
        blobs.push(new Blob([bytes]));
        return;
      }
      for (let from = 0; from < bytes.length;) {
        if (!stage) stage = new Uint8Array(kFoldSize);
        const length = Math.min(bytes.length - from, kFoldSize - filled);
        stage.set(bytes.subarray(from, from + length), filled);
        filled += length;
        from += length;
        if (filled === kFoldSize) fold();
      }
    },
    // A Blob (a slice of a picked file, say) put in as it is, after what
    // was copied before it.
    put(part) {
      fold();
      blobs.push(part);
    },
    made,
    async done() {
      const blob = made();
      try {
        await Promise.all([blob.slice(0, 1).arrayBuffer(), blob.slice(blob.size - 1).arrayBuffer()]);
      } catch (cause) {
        throw failure(`Could not write to ${name}: the browser had no room to keep it`, {cause});
      }
      return blob;
    },
  };
}

// A worker's script: the page's module script and its workers' (their
// text, taken from the page), then the call that sets the pool the worker
// answers (worker.js); made once for each pool. The page's own choice of
// build goes with it.
const workerScripts = new Map();
function workerUrl(pool) {
  if (!workerScripts.has(pool)) {
    const script = [document.getElementById("module-script").textContent,
                    document.getElementById("worker-script").textContent,
                    `pcmWorker.serve(${JSON.stringify(pool)});`].join("\n");
    workerScripts.set(pool, URL.createObjectURL(new Blob([script], {type: "text/javascript"})) +
      (kind === "plain" ? "#plain-module" : ""));
  }
  return workerScripts.get(pool);
}

// Workers that each serve pool (worker.js), and answer each ask by its id.
// ask(message, transfer) hands the message (given an id) to the worker
// with the fewest asks not yet answered, and resolves to its answer. A
// worker that cannot run answers each ask it holds with lost(), which
// the caller's flags may also mark, and leaves the set. add() starts one
// more (and throws where it cannot); close() ends them.
function moduleWorkers(pool, lost) {
  const workers = [];
  const asks = new Map();  // worker -> its asks not yet answered
  const waiting = new Map();  // id -> {resolve, worker}
  let nextId = 0;
  return {
    get size() {
      return workers.length;
    },
    add() {
      const worker = new Worker(workerUrl(pool));
      worker.onmessage = ({data}) => {
        const asked = waiting.get(data.id);
        waiting.delete(data.id);
        asks.set(worker, asks.get(worker) - 1);
        asked.resolve(data);
      };
      worker.onerror = (event) => {
        event.preventDefault();
        const at = workers.indexOf(worker);
        if (at < 0) return;  // told already
        worker.terminate();
        workers.splice(at, 1);
        asks.delete(worker);
        for (const [id, asked] of waiting) {
          if (asked.worker === worker) {
            waiting.delete(id);
            asked.resolve(lost());
          }
        }
      };
      workers.push(worker);
      asks.set(worker, 0);
    },
    ask(message, transfer = []) {
      const worker = workers.reduce((best, next) => asks.get(next) < asks.get(best) ? next : best);
      asks.set(worker, asks.get(worker) + 1);
      const id = nextId++;
      const answer = new Promise((resolve) => waiting.set(id, {resolve, worker}));
      worker.postMessage({...message, id}, transfer);
      return answer;
    },
    close() {
      workers.splice(0).forEach((worker) => worker.terminate());
    },
  };
}

export const isFailure = (error) => failures.has(error);

export {kReadSize, kind, load, oneAtATime, failure, checkSignal, text, withText, nameOf, readFailed, couldNotRead,
        readSlice, release, readPlanned, eachSlice, throughBlock, header, blobBuilder, moduleWorkers};
