// blobReads: a Blob's bytes read in large slices, several at once, by a
// worker where the engine lets one read it. Engines collect the arrays
// their reads give late (reading 850 MB in 8 MiB slices left the page
// holding 200-800 MB), so the worker reads each slice into an array the
// page hands it and hands back: as a stream that fills the array, where
// the engine has those (no array of the read's own is made), else copied
// from the read's array. It is replaced every kWorkerReads bytes, the
// garbage of its reads dropped with it; the page then holds a few slices
// whatever the Blob's size.

// Slices read from a Blob at once; the module takes them a block at a time.
const kReadSize = 8 * 1024 * 1024;
// Slices being read at once ahead of the one worked on: a read of a
// picked file costs the browser a round trip, and reads side by side
// share them (850 MB read in 8 MiB slices took half the time with four at
// once as with one, in each engine; a worker reading eight at once read
// it in 0.48-0.65 s in Chromium, six in 0.57 s, four in 0.67-0.98 s, and
// Firefox the same within the machine's noise). Six: the 850 MB zip was
// as fast with six as with eight, its tab 30 MB smaller.
const kReadsAhead = 6;
// What one reading worker reads before a fresh one takes over; the next
// starts once this much is left to its share, to be ready when it does.
// A fresh worker's first read waits on the browser, and with its arrays
// handed to it and given back a worker's garbage stays small: Firefox
// read 850 MB in 0.90-1.03 s with one worker, 1.09-1.18 s with one for
// each 256 MiB, and a 3.4 GB file held the tab 36-106 MB larger in
// Chromium and Firefox either way.
const kWorkerReads = 1024 * 1024 * 1024;
const kWorkerWarm = kWorkerReads / 2;
// A pass of a few slices leaves little garbage, and is read by the page
// itself.
const kWorkerLeast = 4 * kReadSize;
// Arrays kept for the next pass, once one ends.
const kSpareKept = 4;

// Whether a worker may read: until one could not read what the page
// itself then could (WebKit's workers cannot read a picked file).
let workersRead = typeof Worker === "function";

// Gives an array's memory back at once where the engine can: a buffer
// transferred to none is freed then, where one left to the collector is
// freed late (200 arrays of 1 MiB dropped left each engine's tab 20-180
// MB larger a second later). For an array whose whole buffer is the
// caller's, and no one's view; one that cannot be (the module's memory)
// is left as it is.
function release(bytes) {
  const {buffer} = bytes;
  if (typeof buffer.transfer !== "function" || buffer.detached) return;
  try {
    buffer.transfer(0);
  } catch {
    // Not the caller's to give back.
  }
}

// A file that shrinks or changes while it is read gives fewer bytes, or
// none: either is a failed read, never a shorter bank. failed(cause) is
// the failure to throw, cause undefined where the file gave too few bytes.
async function readSlice(blob, start, end, failed) {
  let bytes;
  try {
    bytes = new Uint8Array(await blob.slice(start, end).arrayBuffer());
  } catch (cause) {
    throw failed(cause);
  }
  if (bytes.length !== Math.min(end, blob.size) - start) throw failed(undefined);
  return bytes;
}

// The reading worker's script: given a Blob, it reads slices of it, each
// into the array it is handed (where it has one), and answers each ask
// (by its id) with the array and the slice's length, or the read's
// error. A slice's stream that ends short (Firefox's of a Blob of many
// parts has) is read again whole, and streams are not read from then on.
function workerMain() {
  let blob = null;
  let streams = typeof ReadableStreamBYOBReader === "function";
  // The slice's stream read into buffer, as far as it goes: {buffer,
  // length} (the buffer is the one handed, as the stream gives it back).
  async function readInto(slice, buffer) {
    const reader = slice.stream().getReader({mode: "byob"});
    let length = 0;
    while (length < slice.size) {
      const {done, value} = await reader.read(new Uint8Array(buffer, length));
      buffer = value.buffer;
      if (done) return {buffer, length};
      length += value.length;
    }
    reader.cancel().catch(() => {});
    return {buffer, length};
  }
  self.onmessage = async ({data}) => {
    if (data.blob) {
      blob = data.blob;
      return;
    }
    const {id, start, end} = data;
    let {buffer} = data;
    try {
      const slice = blob.slice(start, end);
      if (streams && buffer && buffer.byteLength >= slice.size) {
        try {
          const read = await readInto(slice, buffer);
          if (read.length === slice.size) {
            self.postMessage({id, buffer: read.buffer, length: read.length}, [read.buffer]);
            return;
          }
          buffer = read.buffer;
        } catch {
          // Read again below, to be told why.
          buffer = null;
        }
        streams = false;
      }
      const read = new Uint8Array(await slice.arrayBuffer());
      let into = read;
      if (buffer && buffer.byteLength >= read.length) {
        into = new Uint8Array(buffer);
        into.set(read);
        // The read's own array freed at once, not by the collector.
        if (typeof read.buffer.transfer === "function") read.buffer.transfer(0);
      }
      self.postMessage({id, buffer: into.buffer, length: read.length}, [into.buffer]);
    } catch (error) {
      self.postMessage({id, error: {name: error.name, message: error.message}});
    }
  };
}

// The worker's script, made once from workerMain.
let workerScript = null;
function workerUrl() {
  if (!workerScript) {
    const script = `"use strict";\n(${workerMain.toString()})();\n`;
    workerScript = URL.createObjectURL(new Blob([script], {type: "text/javascript"}));
  }
  return workerScript;
}

// Arrays of kReadSize the workers read slices into: during a pass at
// most one more than the reads at once, kSpareKept kept for the next.
const spare = [];

// Slices read by the page itself: read(start, end) as readSlice's, each
// array freed once the page is done with it.
const pageSlices = (blob, failed) => ({
  read: (start, end) => readSlice(blob, start, end, failed),
  done: release,
  close() {},
});

// Slices read by workers, as read(start, end) of readSlice's; a read a
// worker fails is read again by the page, and from then on the page
// reads itself. done(bytes) gives a slice's array back; close() ends the
// workers. size: the bytes the pass reads.
function workerSlices(blob, failed, size) {
  let current = null;  // {worker, read: bytes asked of it, waiting: its reads}
  let upcoming = null;  // the one started to take over from current
  let left = size;  // bytes not yet asked for
  const all = new Set();
  let nextId = 0;
  const start = () => {
    const worker = new Worker(workerUrl());
    const made = {worker, read: 0, waiting: new Map()};
    worker.onmessage = ({data}) => {
      const answer = made.waiting.get(data.id);
      made.waiting.delete(data.id);
      answer(data);
      if (made !== current && made.waiting.size === 0) finish(made);
    };
    // A worker that cannot run at all leaves its reads to the page.
    worker.onerror = (event) => {
      event.preventDefault();
      for (const answer of made.waiting.values()) answer({error: {}});
      if (made === current) current = null;
      if (made === upcoming) upcoming = null;
      finish(made);
    };
    worker.postMessage({blob});
    all.add(made);
    return made;
  };
  const finish = (made) => {
    made.worker.terminate();
    all.delete(made);
  };
  // A slice the page reads itself, where a worker could not: once the
  // page could, no worker reads again.
  const fromPage = async (begin, end) => {
    const bytes = await readSlice(blob, begin, end, failed);
    workersRead = false;
    return bytes;
  };
  return {
    read(begin, end) {
      if (!workersRead) return readSlice(blob, begin, end, failed);
      try {
        if (!current || current.read >= kWorkerReads) {
          // One that has read its share ends once its reads are answered.
          const before = current;
          current = upcoming || start();
          upcoming = null;
          if (before && before.waiting.size === 0) finish(before);
        }
        current.read += end - begin;
        left -= end - begin;
        if (!upcoming && current.read >= kWorkerWarm && left > kWorkerReads - current.read) {
          upcoming = start();
        }
      } catch {
        return fromPage(begin, end);
      }
      const id = nextId++;
      const buffer = spare.pop() || null;
      const answer = new Promise((resolve) => current.waiting.set(id, resolve));
      current.worker.postMessage({id, start: begin, end, buffer}, buffer ? [buffer] : []);
      return answer.then(({buffer: given, length, error}) => {
        if (error) return fromPage(begin, end);
        if (length !== Math.min(end, blob.size) - begin) throw failed(undefined);
        return new Uint8Array(given, 0, length);
      });
    },
    done(bytes) {
      if (bytes.buffer.byteLength === kReadSize && spare.length <= kReadsAhead) {
        spare.push(bytes.buffer);
      } else {
        release(bytes);
      }
    },
    close() {
      current = null;
      upcoming = null;
      for (const made of all) made.worker.terminate();
      all.clear();
      spare.splice(kSpareKept).forEach((buffer) => release(new Uint8Array(buffer)));
    },
  };
}

// Reads the slices plan gives ({start, end}, in order, each at most
// kReadSize) while the one before is worked on, up to kReadsAhead at
// once: next() gives the next one as {start, bytes}, or null after the
// last; its bytes stay valid until next() is called again. A slice that
// cannot be read whole throws failed(cause) (cause undefined where the
// file gave too few bytes). close() ends the reading where it was left;
// a read never taken fails no one. size: the bytes the plan reads.
// prepare, where given, is called for each slice in the plan's order as
// its read begins, and gives null or made(bytes, again): what next()
// gives for it, made once its bytes are read ({bytes, ...}, or a promise
// of it; again() reads the slice once more).
function readPlanned(blob, failed, plan, size, prepare = null) {
  const slices = size > kWorkerLeast ? workerSlices(blob, failed, size) : pageSlices(blob, failed);
  const reading = [];
  // Reads not yet answered: kReadsAhead at once. Slices read and still
  // being made (prepared) wait beside them, up to two more, so that the
  // making does not hold up the reads.
  let reads = 0;
  const most = prepare ? kReadsAhead + 2 : kReadsAhead;
  let planned = true;
  let closed = false;
  let given = null;
  const fill = () => {
    while (planned && !closed && reads < kReadsAhead && reading.length < most) {
      const slice = plan.next();
      if (slice.done) {
        planned = false;
        break;
      }
      const {start, end} = slice.value;
      const made = prepare && prepare(slice.value);
      reads += 1;
      const read = slices.read(start, end);
      read.finally(() => {
        reads -= 1;
        fill();
      }).catch(() => {});
      const bytes = made
        ? read.then((bytes) => made(bytes, () => readSlice(blob, start, end, failed)))
        : read.then((bytes) => ({bytes}));
      bytes.catch(() => {});
      reading.push({start, bytes});
    }
  };
  const close = () => {
    closed = true;
    if (given) slices.done(given);
    given = null;
    slices.close();
  };
  return {
    async next() {
      if (given) slices.done(given);
      given = null;
      fill();
      const slice = reading.shift();
      if (!slice) {
        close();
        return null;
      }
      const made = await slice.bytes;
      given = made.bytes;
      fill();
      return {...made, start: slice.start};
    },
    close,
  };
}

// The slices of a Blob from its start to its end, kReadSize each.
function* wholeOf(blob) {
  for (let at = 0; at < blob.size; at += kReadSize) {
    yield {start: at, end: Math.min(blob.size, at + kReadSize)};
  }
}

function checkSignal(signal) {
  if (signal && signal.aborted) throw new DOMException("Stopped", "AbortError");
}

// Reads a Blob in order, kReadSize at a time, as readPlanned does, and
// hands each slice to each(bytes, start) before the next is taken; a
// stop is looked for before each. Slices, not the Blob's stream of
// bytes: Chromium's stream of a 4.2 GB file did not end within a minute
// where slices read it, and Firefox's of a Blob of many parts (a new
// bank) ends early.
async function eachSlice(blob, failed, each, signal) {
  const slices = readPlanned(blob, failed, wholeOf(blob), blob.size);
  try {
    for (let at = 0; at < blob.size;) {
      checkSignal(signal);
      const {bytes} = await slices.next();
      each(bytes, at);
      at += bytes.length;
    }
  } finally {
    slices.close();
  }
}

export {kReadSize, checkSignal, release, readSlice, readPlanned, eachSlice};
