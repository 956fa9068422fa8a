// decodeWorkers: slices of a bank's codes decoded into their samples on
// other cores, each run's CRC-32 taken beside, for the files made of them.
// Each worker runs the page's own module; a slice's array is handed over
// and given back with its runs decoded where they lay. The CRC is most of
// what making the zip costs the page's thread.

import {throughBlock} from "./pcmmodule.js";
import * as pcmModule from "./pcmmodule.js";

// A pass shorter than this is decoded by the page: starting the workers'
// modules costs more than it saves.
const kLeast = 32 * 1024 * 1024;
const kMost = 2;

// In a worker: each ask {id, buffer, offset, length, cuts} (cuts: at,
// length, ... of runs in the buffer's length bytes from offset) is
// answered {id, buffer, crcs}: the runs decoded where they lay, and each
// one's CRC-32 taken alone (from 0), for the page to join to its file's.
function serve() {
  const loaded = pcmModule.load();
  self.onmessage = async ({data: {id, buffer, offset, length, cuts}}) => {
    const wasm = await loaded;
    const bytes = new Uint8Array(buffer, offset, length);
    const output = wasm._pcm_output();
    const crcs = new Float64Array(cuts.length / 2);
    for (let k = 0; k < cuts.length; k += 2) {
      const run = bytes.subarray(cuts[k], cuts[k] + cuts[k + 1]);
      let crc = 0;
      throughBlock(wasm, run, (n, at) => {
        wasm._pcm_decode(n);
        crc = wasm._pcm_crc32(crc, output, n);
        run.set(wasm.HEAPU8.subarray(output, output + n), at);
      });
      crcs[k / 2] = crc;
    }
    self.postMessage({id, buffer, crcs}, [buffer, crcs.buffer]);
  };
}

// Whether workers may decode: until one could not run.
let workersRun = typeof Worker === "function" && typeof document === "object";

// Workers for a pass over size bytes of codes, or null where the page
// decodes them itself. decode(bytes, cuts) resolves to {bytes, crcs}:
// the same slice given back with its runs decoded, and their CRCs; or to
// null where no worker could decode it, its bytes then lost (they are
// the worker's once handed). close() ends the workers.
function pool(size) {
  if (!workersRun || size < kLeast) return null;
  const count = Math.min(kMost, Math.max(1, (navigator.hardwareConcurrency || 2) - 1));
  // A worker that cannot run leaves its slices, and all after, to the
  // page.
  const workers = pcmModule.moduleWorkers("decodes", () => {
    workersRun = false;
    return null;
  });
  try {
    while (workers.size < count) workers.add();
  } catch {
    // As many as could be made.
  }
  if (workers.size === 0) return null;
  return {
    async decode(bytes, cuts) {
      if (!workersRun) return null;
      const {buffer, byteOffset: offset, length} = bytes;
      const answer = await workers.ask({buffer, offset, length, cuts}, [buffer]);
      return answer && {bytes: new Uint8Array(answer.buffer, offset, length), crcs: answer.crcs};
    },
    close: () => workers.close(),
  };
}

export {serve, pool};
