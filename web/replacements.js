// makeReplacements: the sounds put in place of a bank's segments, as
// pcmbank replace puts them: each one's samples, whether its segment takes
// its length, where the segments lie with them, and what each did to its
// segment's codes. The other parts ask it for a segment's sound and length.

import {kReadSize, failure, checkSignal, text, withText, throughBlock} from "./pcmmodule.js";
import * as soundWorkers from "./soundworkers.js";

export function makeReplacements(wasm, index, reader) {
  const {count, starts, lengths, fileCount, segmentAt, numberOfName, indexOfFile,
         readRanges} = index;
  const replacements = new Map();  // segment index -> Uint8Array of samples
  // Segments whose replacements take their sounds' lengths (pcmbank
  // replace --resize); the rest keep their own.
  const resized = new Set();
  // A segment's length with its replacement, and where it starts in the
  // bank with every replacement (offsets move after a resized segment).
  const lengthOf = (i) => resized.has(i) ? replacements.get(i).length : lengths[i];
  let newStarts = null;  // made when asked for, after a change
  function startOf(i) {
    if (resized.size === 0) return starts[i];
    if (!newStarts) {
      newStarts = new Float64Array(count);
      let moved = 0;
      for (let k = 0; k < count; ++k) {
        newStarts[k] = starts[k] + moved;
        moved += lengthOf(k) - lengths[k];
      }
    }
    return newStarts[i];
  }
  // The first segment (from 1) whose offset the replacements move, or 0.
  function firstMoved() {
    for (let i = 0; i + 1 < count; ++i) if (lengthOf(i) !== lengths[i]) return i + 2;
    return 0;
  }

  // Segment i's replacement (sound; none where undefined) and whether it
  // takes its sound's length; the offsets it moves made again when asked.
  function setReplacement(i, sound, resize) {
    if (sound) replacements.set(i, sound);
    else replacements.delete(i);
    if (sound && resize) resized.add(i);
    else resized.delete(i);
    newStarts = null;
  }

  // The new bank's length: the bank's, and what resized segments moved.
  function newSize() {
    let size = index.blob.size;
    for (const i of resized) size += lengthOf(i) - lengths[i];
    return size;
  }

  // The part of segment i's replacement for its codes from at, length of
  // them, put in the module's samples buffer; returns how many samples.
  function stageSamples(i, at, length) {
    const sound = replacements.get(i);
    const part = sound.subarray(Math.min(at, sound.length), Math.min(at + length, sound.length));
    wasm.HEAPU8.set(part, wasm._pcm_samples());
    return part.length;
  }

  // The codes of segment i's piece (in the module's block, length bytes
  // from at) made into its replacement's; returns how many samples were
  // brought into range.
  function encodeInBlock(i, length, at) {
    return wasm._pcm_replace(length, stageSamples(i, at, length));
  }

  // pcmbank's words for a sound longer than segment i.
  const tooLong = (samples, i) =>
    text(wasm, wasm._pcm_too_long(samples, i + 1, lengths[i]));

  // pcmbank's words where an empty sound, resized, would take away the
  // bank's last segment (one that the file's end, not a marker, ends: the
  // new bank would end with the marker before it); else "".
  const emptiesLast = (i, sound, resize) =>
    resize && sound.length === 0 && i === count - 1 && starts[i] + lengths[i] === index.blob.size
      ? text(wasm, wasm._pcm_empties_last(i + 1)) : "";

  // A sound longer than segment i cut at the segment's length, its end
  // faded out by the module, as pcmbank replace --trim does: {sound, cut}.
  function cutToFit(sound, i) {
    if (sound.length <= lengths[i]) return {sound, cut: 0};
    const kept = sound.slice(0, lengths[i]);
    const faded = wasm._pcm_fade_length(kept.length);
    const from = kept.length - faded;
    wasm.HEAPU8.set(kept.subarray(from), wasm._pcm_samples());
    wasm._pcm_fade_out(faded, from, kept.length);
    kept.set(wasm.HEAPU8.subarray(wasm._pcm_samples(), wasm._pcm_samples() + faded), from);
    return {sound: kept, cut: sound.length - kept.length};
  }

  async function replace(n, given, {resize = false, trim = false} = {}) {
    const i = segmentAt(n);
    if (!(given instanceof Uint8Array)) throw new TypeError("The samples must be a Uint8Array");
    const {sound, cut} = trim && !resize ? cutToFit(given, i) : {sound: given, cut: 0};
    if (sound.length > lengths[i] && !resize) {
      throw failure(`The sound has ${tooLong(sound.length, i)}; nothing was replaced.`);
    }
    const empties = emptiesLast(i, sound, resize);
    if (empties) throw failure(`The sound is empty, and ${empties}; nothing was replaced.`);
    const [done] = await replaceAll([{i, sound, resize}]);
    return cut ? {...done, cut} : done;
  }

  // Segment i's replacement set to sound, with the figures of what it does
  // to its segment's codes, counted by figure() over those codes.
  function begin(i, sound, resize) {
    setReplacement(i, sound, resize);
    const fits = Math.min(sound.length, lengths[i]);
    return resize
      ? {segment: i + 1, samples: sound.length, before: lengths[i], silence: 0,
         clamped: resizedTail(sound, fits), changed: Math.abs(sound.length - lengths[i])}
      : {segment: i + 1, samples: sound.length, silence: lengths[i] - sound.length,
         clamped: 0, changed: 0};
  }

  // A piece of segment i's codes (at: its place in the segment) made into
  // its replacement's, and counted in its figures (done). A resized
  // segment's codes past its sound are dropped, not silenced.
  function figure(i, done, bytes, at) {
    const end = resized.has(i) ? Math.min(lengths[i], replacements.get(i).length) : lengths[i];
    if (at >= end) return;
    throughBlock(wasm, bytes.subarray(0, end - at), (length, within) => {
      done.clamped += encodeInBlock(i, length, at + within);
      done.changed += wasm._pcm_replace_changed();
    });
  }

  // The ranges of the bank a pass over segments' codes reads, in the
  // bank's order: the segments of list ({i, ...}), each with its k there.
  const rangesOf = (list) => list.map(({i}, k) => ({start: starts[i], length: lengths[i], i, k}))
    .sort((a, b) => a.start - b.start);

  // Sounds put in place of segments (each {i, sound, resize}, no segment
  // twice, each fitting or resizing its segment), with what each did to its
  // segment's codes, found in one read of the bank over all of them. A
  // failed or stopped read leaves every segment as it was. The sounds are
  // copied, as a caller may change its arrays.
  async function replaceAll(list, signal) {
    const previous = list.map(({i}) => [replacements.get(i), resized.has(i)]);
    const figures = list.map(({i, sound, resize}) => begin(i, sound.slice(), resize));
    try {
      await readRanges(rangesOf(list), (range, bytes, at) =>
        figure(range.i, figures[range.k], bytes, at), signal);
    } catch (error) {
      list.forEach(({i}, k) => setReplacement(i, ...previous[k]));
      throw error;
    }
    return figures;
  }

  // How many of a resized sound's samples past its segment's old length
  // (from `from`) are brought into range, as the writer encodes them.
  function resizedTail(sound, from) {
    let clamped = 0;
    const size = wasm._pcm_block_size();
    for (let at = from; at < sound.length; at += size) {
      const part = sound.subarray(at, Math.min(sound.length, at + size));
      wasm.HEAPU8.fill(0x80, wasm._pcm_block(), wasm._pcm_block() + part.length);
      wasm.HEAPU8.set(part, wasm._pcm_samples());
      clamped += wasm._pcm_replace(part.length, part.length);
    }
    return clamped;
  }

  async function replaceAudio(n, file, options = {}) {
    const i = segmentAt(n);
    const resize = Boolean(options.resize);
    const trim = Boolean(options.trim) && !resize;
    let note = "";
    const done = await replace(n, await reader.samplesOf(file, {
      ...options,
      room: lengths[i], resize: resize || trim,
      tooLong: (samples) => Object.assign(
        failure(`${file.name || "The sound"}: ${tooLong(samples, i)}; nothing was replaced.`),
        {tooLong: true}),
      onNote: (said) => { note = said; },
    }), {resize, trim});
    return note ? {...done, note} : done;
  }

  // The sounds of a batch as they are made, for a pass that takes them in
  // another order: put(k, entry) gives the k-th (null for one refused);
  // get(k) gives it, or a promise of it until it is put; stop(error) fails
  // every one not yet put. entries: all of them, in order.
  function madeInTurn(count) {
    const entries = new Array(count);
    const waiting = new Map();  // k -> {resolve, reject}
    let stopped = null;
    return {
      entries,
      put(k, entry) {
        entries[k] = entry;
        const waiter = waiting.get(k);
        waiting.delete(k);
        if (waiter) waiter.resolve(entry);
      },
      get(k) {
        if (entries[k] !== undefined) return entries[k];
        if (stopped) return Promise.reject(stopped);
        return new Promise((resolve, reject) => waiting.set(k, {resolve, reject}));
      },
      stop(error) {
        stopped = error;
        for (const {reject} of waiting.values()) reject(error);
        waiting.clear();
      },
    };
  }

  // Many sound files at once, each replacing the segment of the file it is
  // named as, as pcmbank replace takes a folder. A file that changes
  // nothing is not kept as a replacement. Stopped, it leaves every
  // segment as it was before.
  async function replaceFiles(files, {dither = false, resize = false, trim = false, onProgress, signal} = {}) {
    const before = new Map(replacements);
    const resizedBefore = new Set(resized);
    try {
      return await replaceEach(files, dither, resize, trim && !resize, onProgress, signal);
    } catch (error) {
      replacements.clear();
      for (const [i, sound] of before) replacements.set(i, sound);
      resized.clear();
      for (const i of resizedBefore) resized.add(i);
      newStarts = null;
      throw error;
    }
  }

  async function replaceEach(files, dither, resize, trim, onProgress, signal) {
    const result = {replaced: [], unchanged: [], kept: [], refused: [], notes: []};
    const named = new Map();  // segment index -> the file that named it
    const wanted = [];        // {file, i, at}, in the files' order
    const refused = [];       // {at, name, reason}, told in the files' order
    for (const [at, file] of files.entries()) {
      let i;
      try {
        i = indexOfFile(file.name);
      } catch {
        refused.push({at, name: file.name, reason: noSuchFile(file.name)});
        continue;
      }
      if (named.has(i)) {
        refused.push({at, name: file.name, reason: namedTwice(i + 1, named.get(i).name,
                                                              file.name)});
        continue;
      }
      named.set(i, file);
      wanted.push({file, i, at});
    }
    // Each file's samples, made by workers on every core where the page
    // can have them, a few files ahead of the one taken, else by the page.
    // A worker reads the file it is handed, or the page reads the bytes
    // (a few files ahead) and hands them over or makes them: a read of a
    // picked file costs the browser a round trip, which reads side by side
    // share. The progress is told in files: Chromium asks the browser a
    // picked file's size (0.3 ms) the first time it is asked, which summing
    // the sizes first would pay before any file is read.
    const workers = soundWorkers.pool(wanted.length);
    let read = null;  // the page's reads, from wanted[readFrom] on
    let readFrom = 0;
    const made = new Map();  // k -> what a worker makes of wanted[k], or the page's bytes
    let asked = 0;
    let aheadBytes = 0;  // read by the page for the files asked ahead of the one taken
    const ask = (k) => {
      const {file, i} = wanted[k];
      const options = {dither, room: lengths[i], resize: resize || trim, segment: i + 1,
                       length: lengths[i]};
      if (workers.handsFiles) return workers.prepare(file, null, options);
      if (!read) {
        read = reader.readAhead(wanted.slice(k).map((entry) => entry.file), signal);
        readFrom = k;
      }
      return read(k - readFrom).then((bytes) => {
        const length = bytes ? bytes.length : 0;
        aheadBytes += length;
        return workers.prepare(file, bytes, options).finally(() => {
          aheadBytes -= length;
        });
      });
    };
    // Files asked for ahead of the one taken, for each worker: one handed a
    // file reads it as soon as it is asked, and reads side by side share
    // the browser's round trips (Firefox's 2,745 files were made in 0.47 s
    // with 16 a worker asked ahead, 0.58 s with 4). Where the page reads
    // the files it reads a few ahead of its own, and more asked ahead of
    // them only holds their bytes longer (Chromium's tab 30 MB larger).
    const kAskedAhead = 16;
    const kBytesAhead = 4;
    const askAhead = (k) => {
      const ahead = (workers.handsFiles ? kAskedAhead : kBytesAhead) * workers.size;
      for (; asked < wanted.length && (asked === k || (asked < k + ahead &&
                                                       aheadBytes < 4 * kReadSize)); ++asked) {
        const answer = ask(asked);
        answer.catch(() => {});
        made.set(asked, answer);
      }
    };
    // The pass over the wanted segments' codes runs beside the making, in
    // the bank's order, each segment's waiting there for its sound: the
    // bank is read while the files are, not after them.
    const turn = madeInTurn(wanted.length);
    let passFailed = null;
    const pass = readRanges(rangesOf(wanted), (range, bytes, at) => {
      const entry = turn.get(range.k);
      if (entry instanceof Promise) {
        return entry.then((had) => {
          if (had) figure(had.i, had.done, bytes, at);
        });
      }
      if (entry) figure(entry.i, entry.done, bytes, at);
      return undefined;
    }, signal);
    pass.catch((error) => {
      passFailed = error;
    });
    try {
      for (const [k, {file, i, at}] of wanted.entries()) {
        checkSignal(signal);
        if (passFailed) throw passFailed;
        askAhead(k);
        const name = file.name;
        let samples = null;
        let cut = 0;
        try {
          const prepared = await made.get(k);
          made.delete(k);
          if (prepared.notes) result.notes.push(...prepared.notes);
          const had = prepared.samples || await reader.samplesOf(file, {
            dither, signal,
            room: lengths[i], resize: resize || trim,
            tooLong: (count) => failure(`${name}: ${tooLong(count, i)}`),
            onNote: (note) => result.notes.push(note),
            onProgress: onProgress && ((done, all) => onProgress(k + done / all, wanted.length)),
          }, prepared.bytes);
          const empties = emptiesLast(i, had, resize);
          if (empties) throw failure(`${name}: ${empties}`);
          ({sound: samples, cut} = trim ? cutToFit(had, i) : {sound: had, cut: 0});
        } catch (error) {
          if (error.name === "AbortError") throw error;
          if (error.notes) result.notes.push(...error.notes);
          refused.push({at, name, reason: error.message});
        }
        // What was pending for the segment before: a file that matches the
        // bank's own sound leaves a pending replacement as it was.
        const before = samples && replacements.has(i)
          ? {sound: replacements.get(i), resized: resized.has(i)}
          : null;
        turn.put(k, samples && {name, i, before,
                                done: {...begin(i, samples, resize), ...(cut ? {cut} : {})}});
        if (onProgress) onProgress(k + 1, wanted.length);
      }
      await pass;
    } catch (error) {
      turn.stop(error);
      await pass.catch(() => {});
      throw error;
    } finally {
      workers.close();
    }
    checkSignal(signal);
    for (const entry of turn.entries) {
      if (!entry) continue;
      const {name, i, before, done} = entry;
      if (done.changed === 0 && before) {
        setReplacement(i, before.sound, before.resized);
        result.kept.push({name, segment: i + 1});
      } else if (done.changed === 0) {
        revert(i + 1);
        result.unchanged.push(name);
      } else {
        result.replaced.push({name, segment: done.segment, samples: done.samples,
                              silence: done.silence, clamped: done.clamped,
                              ...(done.cut ? {cut: done.cut} : {}),
                              ...(resize ? {before: done.before} : {}),
                              ...(before ? {again: true} : {})});
      }
    }
    refused.sort((a, b) => a.at - b.at);
    result.refused = refused.map(({name, reason}) => ({name, reason}));
    return result;
  }

  // Why a name replaces no segment, as pcmbank says it.
  function noSuchFile(name) {
    if (numberOfName(name) === 0) {
      return `${name}: ${withText(wasm, ", so it replaces no segment",
                                  (length) => wasm._pcm_not_named(length))}`;
    }
    return `${name}: ${text(wasm, wasm._pcm_no_such_file(fileCount))}`;
  }

  // Two files for one segment, as pcmbank says it.
  function namedTwice(segment, first, second) {
    const [a, b] = [first, second].map((text) => new TextEncoder().encode(text.slice(0, 160)));
    wasm.HEAPU8.set(a, wasm._pcm_block());
    wasm.HEAPU8.set(b, wasm._pcm_block() + a.length);
    return text(wasm, wasm._pcm_named_twice(segment, a.length, b.length));
  }

  function revert(n) {
    setReplacement(segmentAt(n), undefined, false);
  }

  // The pending replacements, to be kept: [{segment, samples, resize}].
  function pending() {
    return [...replacements].sort((a, b) => a[0] - b[0])
      .map(([i, sound]) => ({segment: i + 1, samples: sound, resize: resized.has(i)}));
  }

  // Replacements kept from pending() put back as they were; resolves to
  // their figures, as replace's.
  async function restore(list, {signal} = {}) {
    return replaceAll(list.map(({segment, samples, resize}) => {
      const i = segmentAt(segment);
      if (samples.length > lengths[i] && !resize) throw failure(`Segment ${segment}: too long`);
      return {i, sound: samples, resize: Boolean(resize)};
    }), signal);
  }

  // What the writer and the read-back ask: whether segment i has a
  // replacement, its sound, whether it takes the sound's length, and the
  // replaced segments in order.
  return Object.freeze({
    has: (i) => replacements.has(i),
    soundOf: (i) => replacements.get(i),
    isResized: (i) => resized.has(i),
    get anyResized() {
      return resized.size > 0;
    },
    order: () => [...replacements.keys()].sort((a, b) => a - b),
    lengthOf, startOf, firstMoved, newSize, encodeInBlock,
    replace, replaceAudio, replaceFiles, revert, pending, restore,
  });
}
