// What each of the page's workers runs, after the module's script: the
// part that answers the pool it was made for, named by the line that
// follows this script (pcmWorker.serve("sounds")).
import * as decodeWorkers from "./decodeworkers.js";
import * as soundWorkers from "./soundworkers.js";

const serves = {decodes: decodeWorkers.serve, sounds: soundWorkers.serve};

export function serve(pool) {
  serves[pool]();
}
