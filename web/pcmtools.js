// pcmtools: the browser edition's interface. It reads a sound bank from a
// Blob (a File the user picked or dropped) and gives the files that
// pcmextract and pcmconvert write for it and the new bank that pcmbank
// replace writes, byte for byte, from the same C++ code compiled to
// WebAssembly. Nothing leaves the machine.
//
//   await pcmtools.fileKind(blob)  what the file plainly is by its first bytes ("a PNG
//                        image", as pcmbank warns of it), or "" (any bytes are a bank)
//   const bank = await pcmtools.openBank(blob, {onProgress(done, total) {}, signal});
//   bank.count           how many segments
//   bank.segment(n)      segment n (from 1): {segment, samples, seconds, offset, name,
//                        replaced, resized} (seconds as text, as pcmbank list
//                        gives them; samples and offset those of the new bank)
//                        (name is pcmextract's file, null for a skipped segment;
//                        offset that of its first byte in the bank)
//   bank.segments        every segment, in input order (made when asked for)
//   bank.fileCount       how many files pcmextract writes
//   bank.files           their names, in order (made when asked for)
//   bank.segmentOfFile(name)          the segment that file holds; throws
//                                     where the bank writes no such file
//   await bank.extract(name)          Uint8Array: that file's bytes
//   await bank.segmentWav(segment)    Uint8Array: the file pcmextract would
//                                     write for any segment, skipped ones too
//   await bank.samples(segment)       Uint8Array: its 8-bit samples
//   await bank.envelope(segment, n)   {low, high}: n columns of the waveform
//   await bank.convert()              Blob: Vorlaken_PCM.wav
//   bank.check()                      throws where a file would not fit its header
//   await bank.zip({onProgress, signal})   Blob: every file, stored, under its name
//                                     (Zip64 past 65,534 files or 4 GiB)
//   await bank.zipTo(writable, {onProgress, signal, name})
//                                     the same zip, written into a WritableStream;
//                                     name is the file it goes to, for messages
//   await bank.saveToFolder(folder, {onProgress, signal})
//                                     writes every file into a folder handle
//   bank.list()                       the text of pcmbank list
//
// Putting sounds back, as pcmbank replace does; the files, the convert and
// the zip above are those of the bank with its replacements:
//   await bank.replace(segment, samples, {resize})
//                        samples: Uint8Array of 8-bit samples at 16 kHz. Gives
//                        {segment, samples, silence, clamped, changed}: its
//                        samples, the silence after them to the segment's end,
//                        how many were brought into range and how many codes
//                        changed; rejects a longer sound. With resize, as
//                        pcmbank replace --resize: the segment takes the
//                        sound's length, and the figures hold before, its old
//                        length, and no silence; the segments after it move
//   await bank.replaceAudio(segment, blob, {dither, resize, onProgress, signal})
//                        a sound file, then as replace: a WAV file of any depth,
//                        float, any channels and rate, read as pcmbank reads it
//                        (the same bytes); any other sound the browser decodes
//                        at 16 kHz, its channels mixed and samples rounded (or
//                        dithered) by the same code. Rejects a file that gives
//                        no sample where the browser decoded it. The figures
//                        hold a note where a WAV file's data runs past its end
//   await bank.replaceFiles(files, {dither, resize, onProgress, signal})
//                        each file replaces the segment of the file it is named
//                        as (Vorlaken0042.wav), as pcmbank replace takes a
//                        folder; resolves to {replaced: [{name, segment,
//                        samples, silence, clamped, again}], unchanged: [names],
//                        kept: [{name, segment}], refused: [{name, reason}],
//                        notes: [what was read of a file whose data runs past
//                        its end]} (a file that changes nothing is not kept as
//                        a replacement, and leaves one already pending as it
//                        was (kept); a file that replaces a pending one says
//                        again; a second file for the same segment is refused)
//   bank.figuresOf({samples, silence, clamped, before})   what a replacement
//                        did, in pcmbank's words ("2,000 samples, 1,131 of
//                        silence after, 0 brought into range"; resized: "2,000
//                        samples, 650 samples longer, ...")
//   bank.moved           the first segment whose offset the replacements move,
//                        or 0
//   bank.unchangedOf(count)  "3 files match their segments and changed nothing"
//   bank.revert(segment)
//   bank.replaced        the segments replaced, in order
//   bank.pending()       the pending replacements, to keep: [{segment,
//                        samples, resize}]
//   await bank.restore(pending, {signal})
//                        those put back as they were; resolves to their figures
//   await bank.newBank({onProgress, signal})
//                        Blob: the bank with every replacement, read back and
//                        checked before it is given
//
// The bank is read in slices and never held whole: a bank keeps the Blob and
// an index of where each segment lies in typed arrays, and decodes a segment
// when it is asked for. A failure rejects with an Error whose message is the
// programs' own line where one fits (pcmtools.isFailure(error) tells such a
// failure from an error it did not foresee, and pcmtools.failure(message)
// makes one); a stop through an AbortSignal
// rejects with an AbortError.
"use strict";

const pcmtools = (() => {
  // Slices read from the Blob at once; the module takes them a block at a time.
  const kReadSize = 8 * 1024 * 1024;
  const kConvertName = "Vorlaken_PCM.wav";
  const kSampleRate = 16000;
  const kNewBankType = "application/octet-stream";

  let modulePromise = null;
  // The module's WebAssembly is in the page, so nothing is fetched.
  function loadModule() {
    if (!modulePromise) {
      const wasmBinary = Uint8Array.from(atob(kPcmWebAssembly), (c) => c.charCodeAt(0));
      modulePromise = createPcmModule({wasmBinary});
    }
    return modulePromise;
  }

  // The module's scan keeps its state between blocks, so one bank is
  // scanned at a time.
  let scanning = Promise.resolve();
  function oneAtATime(task) {
    const run = scanning.then(task, task);
    scanning = run.catch(() => {});
    return run;
  }

  function inputName(blob) {
    return blob && typeof blob.name === "string" && blob.name ? blob.name : "SNDBANK1.DAT";
  }

  // A failure in the programs' words: what pcmtools throws on purpose, as
  // told from what it did not foresee (isFailure).
  const failures = new WeakSet();
  function failure(message, options) {
    const error = new Error(message, options);
    failures.add(error);
    return error;
  }

  function checkSignal(signal) {
    if (signal && signal.aborted) throw new DOMException("Stopped", "AbortError");
  }

  // A file that shrinks or changes while it is read gives fewer bytes, or
  // none: either is a failed read, never a shorter bank. failed(cause) is
  // the failure to throw, cause undefined where the file gave too few
  // bytes; pcmextract's words where the caller gives none.
  async function readSlice(blob, start, end, failed) {
    const fail = failed || ((cause) => failure(`Could not read ${inputName(blob)}`, {cause}));
    let bytes;
    try {
      bytes = new Uint8Array(await blob.slice(start, end).arrayBuffer());
    } catch (cause) {
      throw fail(cause);
    }
    if (bytes.length !== Math.min(end, blob.size) - start) throw fail(undefined);
    return bytes;
  }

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

  function header(wasm, made, failedName) {
    if (!made) throw failure(`Could not write to ${failedName}`);
    const output = wasm._pcm_output();
    return wasm.HEAPU8.slice(output, output + wasm._pcm_header_size());
  }

  // A typed array that grows as the scan finds segments.
  function growing() {
    let values = new Float64Array(1024);
    let length = 0;
    return {
      push(value) {
        if (length === values.length) {
          const more = new Float64Array(values.length * 2);
          more.set(values);
          values = more;
        }
        values[length++] = value;
      },
      done: () => values.slice(0, length),
    };
  }

  async function openBank(blob, {onProgress, signal} = {}) {
    const wasm = await loadModule();
    const index = await oneAtATime(() => scanBank(wasm, blob, onProgress, signal));
    return makeBank(wasm, blob, index);
  }

  async function scanBank(wasm, blob, onProgress, signal) {
    const starts = growing();
    const lengths = growing();
    const collect = (ended) => {
      const first = wasm._pcm_ended_starts() / 8;
      const count = wasm._pcm_ended_samples() / 8;
      for (let i = 0; i < ended; ++i) {
        starts.push(wasm.HEAPF64[first + i]);
        lengths.push(wasm.HEAPF64[count + i]);
      }
    };
    wasm._pcm_scan_begin();
    if (onProgress) onProgress(0, blob.size);
    for (let offset = 0; offset < blob.size; offset += kReadSize) {
      checkSignal(signal);
      const bytes = await readSlice(blob, offset, Math.min(offset + kReadSize, blob.size));
      throughBlock(wasm, bytes, (length) => collect(wasm._pcm_scan(length)));
      if (onProgress) onProgress(Math.min(offset + kReadSize, blob.size), blob.size);
    }
    collect(wasm._pcm_scan_end());
    return {starts: starts.done(), lengths: lengths.done(), leading: wasm._pcm_leading_samples()};
  }

  function makeBank(wasm, blob, {starts, lengths, leading}) {
    const count = starts.length;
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

    const fileOf = (i) => wasm._pcm_file_of_segment(i + 1);
    const seconds = (samples) => wasm.UTF8ToString(wasm._pcm_seconds(samples));
    const nameOf = (number) => wasm.UTF8ToString(wasm._pcm_file_name(number));
    // pcmextract writes a file for every segment but the 44 skipped ones.
    let fileCount = 0;
    for (let i = 0; i < count; ++i) if (fileOf(i)) ++fileCount;

    function segmentAt(segment) {
      const i = segment - 1;
      if (!Number.isInteger(segment) || i < 0 || i >= count) {
        throw failure(`There is no segment ${segment}`);
      }
      return i;
    }

    // The file number a name of pcmextract's stands for, else 0.
    function numberOfName(name) {
      const text = new TextEncoder().encode(String(name));
      if (text.length > 64) return 0;
      wasm.HEAPU8.set(text, wasm._pcm_block());
      return wasm._pcm_parse_file_name(text.length);
    }

    function indexOfFile(name) {
      const number = numberOfName(name);
      const i = number > 0 ? wasm._pcm_segment_of_file(number) - 1 : -1;
      if (i < 0 || i >= count) throw failure(`There is no file ${name}`);
      return i;
    }

    function segment(n) {
      const i = segmentAt(n);
      const number = fileOf(i);
      return Object.freeze({segment: n, samples: lengthOf(i), seconds: seconds(lengthOf(i)),
                            offset: startOf(i), name: number ? nameOf(number) : null,
                            replaced: replacements.has(i), resized: resized.has(i)});
    }

    // Reads the bank's bytes for ranges [start, start + length) in rising
    // order, in as few slices as it can, handing each range's bytes to
    // each(range, bytes, at) a piece at a time (at: the piece's place in the
    // range). Pieces are views that stay valid until the next await.
    async function readRanges(ranges, each, signal) {
      let cache = new Uint8Array(0);
      let cacheStart = 0;
      const last = ranges.reduce((end, range) => Math.max(end, range.start + range.length), 0);
      for (const range of ranges) {
        for (let at = 0; at < range.length;) {
          const position = range.start + at;
          if (position < cacheStart || position >= cacheStart + cache.length) {
            checkSignal(signal);
            cacheStart = position;
            // No more than the ranges need: a single short segment is a
            // short read.
            cache = await readSlice(blob, position, Math.min(position + kReadSize, last));
          }
          const from = position - cacheStart;
          const piece = cache.subarray(from, Math.min(cache.length, from + range.length - at));
          await each(range, piece, at);
          at += piece.length;
        }
      }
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

    // A piece of a range's codes (at: its place in the range) decoded, with
    // its replacement, handed to sink a block at a time (each a fresh
    // Uint8Array).
    function decodePiece(range, bytes, at, sink) {
      throughBlock(wasm, bytes, (length, within) => {
        if (replacements.has(range.i)) encodeInBlock(range.i, length, at + within);
        wasm._pcm_decode(length);
        const output = wasm._pcm_output();
        sink(wasm.HEAPU8.slice(output, output + length));
      });
    }

    // Decoded samples of ranges of codes (segments by index, or the leading
    // run as -1), with their replacements, handed to sink a piece at a time.
    async function decodeRanges(indices, sink, signal) {
      // Runs of segments read from the bank, and between them the resized
      // ones, given from their sounds, in order.
      let run = [];
      const readRun = async () => {
        await readRanges(run, (range, bytes, at) => decodePiece(range, bytes, at, sink), signal);
        run = [];
      };
      for (const i of indices) {
        if (resized.has(i)) {
          await readRun();
          storedSound(replacements.get(i), sink);
        } else {
          run.push(i < 0 ? {start: 0, length: leading, i} : {start: starts[i], length: lengths[i], i});
        }
      }
      await readRun();
    }

    // A sound as the bank stores it, handed to sink a block at a time.
    function storedSound(sound, sink) {
      const size = wasm._pcm_block_size();
      for (let at = 0; at < sound.length; at += size) {
        const part = sound.subarray(at, Math.min(sound.length, at + size));
        wasm.HEAPU8.set(part, wasm._pcm_samples());
        wasm._pcm_storable(part.length);
        sink(wasm.HEAPU8.slice(wasm._pcm_output(), wasm._pcm_output() + part.length));
      }
    }

    async function decodeSegment(i, sink) {
      await decodeRanges([i], sink);
    }

    function joined(parts) {
      const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
      let at = 0;
      for (const part of parts) {
        bytes.set(part, at);
        at += part.length;
      }
      return bytes;
    }

    async function wavOf(i, name) {
      const parts = [header(wasm, wasm._pcm_extract_header(lengthOf(i)), name)];
      await decodeSegment(i, (piece) => parts.push(piece));
      parts.push(new Uint8Array(wasm._pcm_extract_trailer()));  // the trailing zero byte
      return joined(parts);
    }

    async function extract(name) {
      const i = indexOfFile(name);
      return wavOf(i, name);
    }

    async function segmentWav(n) {
      const i = segmentAt(n);
      const number = fileOf(i);
      return wavOf(i, number ? nameOf(number) : `segment ${n}`);
    }

    async function samples(n) {
      const i = segmentAt(n);
      const parts = [];
      await decodeSegment(i, (piece) => parts.push(piece));
      return joined(parts);
    }

    // The waveform in columns: for each, the lowest and highest sample, as
    // -1 to 1 around silence. Columns that fall between two samples (a
    // segment shorter than its picture) take the line between them.
    async function envelope(n, columns) {
      const i = segmentAt(n);
      const low = new Float32Array(columns);
      const high = new Float32Array(columns);
      const total = lengthOf(i);
      if (total === 0) return {low, high};
      low.fill(1);
      high.fill(-1);
      let seen = 0;
      await decodeSegment(i, (piece) => {
        for (let k = 0; k < piece.length; ++k) {
          const column = Math.min(columns - 1, Math.floor(((seen + k) * columns) / total));
          const value = (piece[k] - 128) / 128;
          if (value < low[column]) low[column] = value;
          if (value > high[column]) high[column] = value;
        }
        seen += piece.length;
      });
      let last = -1;
      for (let c = 0; c < columns; ++c) {
        if (low[c] <= high[c]) {
          // Fill the columns since the last one drawn with the line from it.
          for (let gap = last + 1; gap < c && last >= 0; ++gap) {
            const t = (gap - last) / (c - last);
            const from = (low[last] + high[last]) / 2;
            const to = (low[c] + high[c]) / 2;
            low[gap] = high[gap] = from + (to - from) * t;
          }
          last = c;
        }
      }
      for (let c = last + 1; c < columns; ++c) {
        low[c] = low[last];
        high[c] = high[last];
      }
      return {low, high};
    }

    async function convert({signal} = {}) {
      let total = leading;
      for (let i = 0; i < count; ++i) total += lengthOf(i);
      const parts = [header(wasm, wasm._pcm_convert_header(total), kConvertName)];
      const indices = [-1];
      for (let i = 0; i < count; ++i) indices.push(i);
      await decodeRanges(indices, (piece) => parts.push(piece), signal);
      return new Blob(parts, {type: "audio/wav"});
    }

    function fileIndices() {
      const indices = [];
      for (let i = 0; i < count; ++i) if (fileOf(i)) indices.push(i);
      return indices;
    }

    // Every file is checked before the first is written, so that a bank
    // with a file too large for its header saves none.
    function check() {
      for (let i = 0; i < count; ++i) {
        if (fileOf(i)) header(wasm, wasm._pcm_extract_header(lengthOf(i)), nameOf(fileOf(i)));
      }
    }

    // Every file in order, each handed to each(name, bytes).
    // The bank is read in large slices that hold many files, not once a
    // file: a read of a picked file costs the browser a round trip.
    async function eachFile(each, {onProgress, signal} = {}) {
      check();
      const indices = fileIndices();
      let done = 0;
      let parts = [];
      const emit = async (i) => {
        checkSignal(signal);
        const name = nameOf(fileOf(i));
        const wav = joined([header(wasm, wasm._pcm_extract_header(lengthOf(i)), name), ...parts,
                            new Uint8Array(wasm._pcm_extract_trailer())]);
        parts = [];
        await each(name, wav);
        done += 1;
        if (onProgress) onProgress(done, indices.length);
      };
      // Files of empty segments have no bytes to read, nor those of resized
      // ones, which come from their sounds; they go out in turn, those ahead
      // of segment index `until` (all that are left for -1).
      const unread = (i) => lengths[i] === 0 || resized.has(i);
      const emptyBefore = async (until) => {
        while (done < indices.length && indices[done] !== until && unread(indices[done])) {
          if (resized.has(indices[done])) {
            storedSound(replacements.get(indices[done]), (piece) => parts.push(piece));
          }
          await emit(indices[done]);
        }
      };
      const ranges = indices.filter((i) => !unread(i))
        .map((i) => ({start: starts[i], length: lengths[i], i}));
      await readRanges(ranges, async (range, bytes, at) => {
        await emptyBefore(range.i);
        decodePiece(range, bytes, at, (piece) => parts.push(piece));
        if (at + bytes.length === range.length) await emit(range.i);
      }, signal);
      await emptyBefore(-1);
    }

    // Every file dated as the bank is; what was written so far reaches the
    // stream before more is made.
    async function zipTo(writable, options = {}) {
      check();
      const target = options.name || "the zip";
      const writer = writable.getWriter();
      const archive = createZipWriter(async (bytes) => {
        try {
          await writer.write(bytes);
        } catch (cause) {
          throw failure(`Could not write to ${target}`, {cause});
        }
      });
      // A file's date, even 0 (1970, which the zip holds as its earliest);
      // a blob that has none, the time of saving.
      const date = typeof blob.lastModified === "number" ? new Date(blob.lastModified) : new Date();
      try {
        await eachFile((name, bytes) => archive.add(name, bytes, date), options);
        await archive.end();
        await writer.close();
      } catch (error) {
        await writer.abort(error).catch(() => {});
        throw error;
      }
    }

    async function zip(options = {}) {
      const parts = [];
      await zipTo(new WritableStream({write: (chunk) => { parts.push(chunk); }}), options);
      return new Blob(parts, {type: "application/zip"});
    }

    // folder: a FileSystemDirectoryHandle (showDirectoryPicker).
    async function saveToFolder(folder, options = {}) {
      await eachFile(async (name, bytes) => {
        try {
          const handle = await folder.getFileHandle(name, {create: true});
          const writable = await handle.createWritable();
          await writable.write(bytes);
          await writable.close();
        } catch (cause) {
          throw failure(`Could not write to ${name}`, {cause});
        }
      }, options);
    }

    function list() {
      const lines = [wasm.UTF8ToString(wasm._pcm_list_header())];
      for (let i = 0; i < count; ++i) {
        lines.push(wasm.UTF8ToString(wasm._pcm_list_row(i + 1, fileOf(i), startOf(i), lengthOf(i))));
      }
      return lines.join("");
    }

    // Putting sounds back

    // pcmbank's words for a file that could not be read (deed: a FileDeed's
    // number), the browser's error as the reason, then after: "NAME: cannot
    // read it (NotReadableError: ...)"; a file that gave fewer bytes than it
    // has: "NAME: it changed while the page read it".
    const kRead = wasm._pcm_deed_read();
    const kReadBack = wasm._pcm_deed_read_back();
    const readFailed = (name, deed, after = "") => (cause) => {
      if (!cause) return failure(`${name}: ${wasm.UTF8ToString(wasm._pcm_changed())}${after}`);
      // At most three bytes a unit, which the module's text has room for.
      const reason = new TextEncoder().encode(String(cause.message || cause.name).slice(0, 160));
      wasm.HEAPU8.set(reason, wasm._pcm_block());
      const said = wasm.UTF8ToString(wasm._pcm_cannot(deed, reason.length));
      return failure(`${name}: ${said}${after}`, {cause});
    };

    // pcmbank's words for a sound longer than segment i.
    const tooLong = (samples, i) =>
      wasm.UTF8ToString(wasm._pcm_too_long(samples, i + 1, lengths[i]));

    async function replace(n, sound, {resize = false} = {}) {
      const i = segmentAt(n);
      if (!(sound instanceof Uint8Array)) throw new TypeError("The samples must be a Uint8Array");
      if (sound.length > lengths[i] && !resize) {
        throw failure(`The sound has ${tooLong(sound.length, i)}; nothing was replaced.`);
      }
      const [done] = await replaceAll([{i, sound, resize}]);
      return done;
    }

    // Sounds put in place of segments (each {i, sound, resize}, no segment
    // twice, each fitting or resizing its segment), with what each did to its
    // segment's codes, found in one read of the bank over all of them. A
    // failed or stopped read leaves every segment as it was.
    async function replaceAll(list, signal) {
      const previous = list.map(({i}) => [replacements.get(i), resized.has(i)]);
      const figures = new Map();
      for (const {i, sound, resize} of list) {
        replacements.set(i, sound.slice());
        if (resize) resized.add(i);
        else resized.delete(i);
        const fits = Math.min(sound.length, lengths[i]);
        figures.set(i, resize
          ? {segment: i + 1, samples: sound.length, before: lengths[i], silence: 0,
             clamped: resizedTail(sound, fits), changed: Math.abs(sound.length - lengths[i])}
          : {segment: i + 1, samples: sound.length, silence: lengths[i] - sound.length,
             clamped: 0, changed: 0});
      }
      newStarts = null;
      // A resized segment's codes past its sound are dropped, not silenced.
      const ranges = list.map(({i, resize}) =>
        ({start: starts[i], length: resize ? Math.min(lengths[i], lengthOf(i)) : lengths[i], i}))
        .sort((a, b) => a.start - b.start);
      try {
        await readRanges(ranges, (range, bytes, at) => {
          const done = figures.get(range.i);
          throughBlock(wasm, bytes, (length, within) => {
            done.clamped += encodeInBlock(range.i, length, at + within);
            done.changed += wasm._pcm_replace_changed();
          });
        }, signal);
      } catch (error) {
        list.forEach(({i}, k) => {
          const [sound, wasResized] = previous[k];
          if (sound) replacements.set(i, sound);
          else replacements.delete(i);
          if (wasResized) resized.add(i);
          else resized.delete(i);
        });
        newStarts = null;
        throw error;
      }
      return list.map(({i}) => figures.get(i));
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

    // A sound file as 8-bit samples at the bank's rate, one channel. A WAV
    // file is read by the programs' own reader (every depth, float, any
    // channels and rate, resampled by the same library); any other sound
    // the browser decodes, at the bank's rate, and its channels are mixed
    // and its samples stepped by the same code.
    // With room (a segment's length), a sound longer than that by less than
    // one of its frames is cut to it, and a longer one refused from its
    // header, before its data is read: tooLong(samples) gives the error.
    async function soundSamples(file, {dither = false, onProgress, signal, room, tooLong,
                                       onNote} = {}, whole = null) {
      const name = file.name || "The file";
      // A file read whole already is read from its bytes; any other a large
      // slice at a time, so that a walk over many small chunks costs a few
      // reads of the file rather than one a chunk.
      let held = whole || new Uint8Array(0);
      let heldAt = 0;
      const read = async (start, end) => {
        if (start < heldAt || end > heldAt + held.length) {
          held = await readSlice(file, start, Math.min(file.size, Math.max(end, start + kReadSize)),
                                 readFailed(name, kRead, "; nothing was replaced."));
          heldAt = start;
        }
        return held.subarray(start - heldAt, end - heldAt);
      };
      const fit = {room, tooLong};
      const start = await read(0, Math.min(file.size, wasm._pcm_walk_bytes()));
      wasm.HEAPU8.set(start, wasm._pcm_block());
      let done = wasm._pcm_wav_begin(start.length, file.size);
      if (wasm._pcm_wav_is_wav()) {
        while (!done) {
          checkSignal(signal);
          const at = wasm._pcm_wav_next();
          const bytes = await read(at, Math.min(file.size, at + wasm._pcm_walk_bytes()));
          wasm.HEAPU8.set(bytes, wasm._pcm_block());
          done = wasm._pcm_wav_step(bytes.length);
        }
        const fault = wasm.UTF8ToString(wasm._pcm_wav_fault());
        if (fault) throw failure(`${name}: ${fault}; nothing was replaced.`);
        // A data chunk past the file's end (a stream's, or a file cut short)
        // is read to the end, and said.
        const note = wasm.UTF8ToString(wasm._pcm_wav_past_end());
        if (note && onNote) onNote(`${name}: ${note}`);
        const from = wasm._pcm_wav_data_offset();
        return readSound(name, signal, onProgress, dither, fit,
                         (at, end) => read(from + at, from + end));
      }
      const bytes = await read(0, file.size);
      let decoded;
      try {
        const context = new OfflineAudioContext(1, 1, kSampleRate);
        decoded = await context.decodeAudioData(bytes.buffer);
      } catch (cause) {
        // In pcmbank's words for what is no WAV file, and the browser's.
        const notWav = wasm.UTF8ToString(wasm._pcm_wav_fault());
        throw failure(`${name}: ${notWav}, nor a sound this browser can read; nothing was` +
                      " replaced.", {cause});
      }
      checkSignal(signal);
      if (decoded.length === 0) {
        throw failure(`${name}: the browser decoded no sample from it; nothing was replaced.`);
      }
      const channels = [];
      for (let c = 0; c < decoded.numberOfChannels; ++c) channels.push(decoded.getChannelData(c));
      wasm._pcm_floats_begin(channels.length, decoded.length);
      // Interleaved as a WAV file's frames would be, a slice at a time.
      return readSound(name, signal, onProgress, dither, fit, async (at, end) => {
        const frames = new Float32Array((end - at) / 4);
        const first = at / 4 / channels.length;
        for (let k = 0; k < frames.length; ++k) {
          frames[k] = channels[k % channels.length][first + Math.floor(k / channels.length)];
        }
        return new Uint8Array(frames.buffer);
      });
    }

    // The walked sound's data, read by slice(at, end) (offsets in its data)
    // and handed to the module a block at a time.
    async function readSound(name, signal, onProgress, dither, {room, tooLong}, slice) {
      const size = wasm._pcm_wav_data_size();
      const count = room === undefined ? wasm._pcm_wav_samples() : wasm._pcm_wav_samples_to_fit(room);
      if (room !== undefined && count > room) throw tooLong(count);
      const out = new Uint8Array(count);
      if (!wasm._pcm_sound_begin(dither ? 1 : 0, count)) {
        throw failure(`${name}: ${wasm.UTF8ToString(wasm._pcm_no_memory_to_resample())};` +
                      " nothing was replaced.");
      }
      try {
        const blockSize = wasm._pcm_block_size();
        let pending = new Uint8Array(0);
        let at = 0;
        let given = 0;
        while (given < out.length) {
          checkSignal(signal);
          const more = await slice(at, Math.min(size, at + blockSize - pending.length));
          at += more.length;
          const block = wasm._pcm_block();
          wasm.HEAPU8.set(pending, block);
          wasm.HEAPU8.set(more, block + pending.length);
          const length = pending.length + more.length;
          const written = wasm._pcm_sound_read(length, at === size ? 1 : 0);
          const used = wasm._pcm_sound_used();
          const failed = wasm.UTF8ToString(wasm._pcm_sound_failure());
          if (failed) throw failure(`${name}: ${failed}; nothing was replaced.`);
          if (written === 0 && used === 0 && (at === size || more.length === 0)) {
            throw failure(`${name}: its samples could not be read; nothing was replaced.`);
          }
          out.set(wasm.HEAPU8.subarray(wasm._pcm_samples(), wasm._pcm_samples() + written), given);
          given += written;
          pending = wasm.HEAPU8.slice(block + used, block + length);
          if (onProgress) onProgress(given, out.length);
        }
      } finally {
        wasm._pcm_sound_end();
      }
      return out;
    }

    async function replaceAudio(n, file, options = {}) {
      const i = segmentAt(n);
      const resize = Boolean(options.resize);
      let note = "";
      const done = await replace(n, await soundSamples(file, {
        ...options,
        room: resize ? undefined : lengths[i],
        tooLong: (samples) =>
          failure(`${file.name || "The sound"}: ${tooLong(samples, i)}; nothing was replaced.`),
        onNote: (said) => { note = said; },
      }), {resize});
      return note ? {...done, note} : done;
    }

    // Many sound files at once, each replacing the segment of the file it is
    // named as, as pcmbank replace takes a folder. A file that changes
    // nothing is not kept as a replacement. Stopped, it leaves every
    // segment as it was before.
    async function replaceFiles(files, {dither = false, resize = false, onProgress, signal} = {}) {
      const before = new Map(replacements);
      const resizedBefore = new Set(resized);
      try {
        return await replaceEach(files, dither, resize, onProgress, signal);
      } catch (error) {
        replacements.clear();
        for (const [i, sound] of before) replacements.set(i, sound);
        resized.clear();
        for (const i of resizedBefore) resized.add(i);
        newStarts = null;
        throw error;
      }
    }

    async function replaceEach(files, dither, resize, onProgress, signal) {
      const result = {replaced: [], unchanged: [], kept: [], refused: [], notes: []};
      const total = files.reduce((sum, file) => sum + file.size, 0);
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
      // Each file's samples, its bytes read a few files ahead: a read of a
      // picked file costs the browser a round trip, which reads side by
      // side share.
      const read = readAhead(wanted.map(({file}) => file), signal);
      const sounds = [];
      let before = 0;
      for (const [k, {file, i, at}] of wanted.entries()) {
        checkSignal(signal);
        const name = file.name;
        try {
          const samples = await soundSamples(file, {
            dither, signal,
            room: resize ? undefined : lengths[i],
            tooLong: (count) => failure(`${name}: ${tooLong(count, i)}`),
            onNote: (note) => result.notes.push(note),
            onProgress: onProgress &&
              ((done, all) => onProgress(before + file.size * done / all, total)),
          }, await read(k));
          sounds.push({name, i, sound: samples, resize});
        } catch (error) {
          if (error.name === "AbortError") throw error;
          refused.push({at, name, reason: error.message});
        }
        before += file.size;
        if (onProgress) onProgress(before, total);
      }
      checkSignal(signal);
      // What was pending for each segment before: a file that matches the
      // bank's own sound leaves a pending replacement as it was.
      const pending = new Map(sounds.filter(({i}) => replacements.has(i))
        .map(({i}) => [i, {sound: replacements.get(i), resized: resized.has(i)}]));
      const figures = await replaceAll(sounds, signal);
      sounds.forEach(({name, i}, k) => {
        const done = figures[k];
        const before = pending.get(i);
        if (done.changed === 0 && before) {
          replacements.set(i, before.sound);
          if (before.resized) resized.add(i);
          else resized.delete(i);
          newStarts = null;
          result.kept.push({name, segment: i + 1});
        } else if (done.changed === 0) {
          revert(i + 1);
          result.unchanged.push(name);
        } else {
          result.replaced.push({name, segment: done.segment, samples: done.samples,
                                silence: done.silence, clamped: done.clamped,
                                ...(resize ? {before: done.before} : {}),
                                ...(before ? {again: true} : {})});
        }
      });
      refused.sort((a, b) => a.at - b.at);
      result.refused = refused.map(({name, reason}) => ({name, reason}));
      return result;
    }

    // read(k): the bytes of files[k], read whole, or null for a file too
    // large to hold whole (it is read in slices) or one whose read failed
    // (read again, to be told why). Files ahead of the one asked for are
    // read while it is, as far as a few of them and kReadSize bytes go.
    function readAhead(files, signal) {
      const kAhead = 16;
      const reads = new Map();
      let next = 0;
      let held = 0;
      const start = () => {
        while (next < files.length && reads.size < kAhead && held < kReadSize) {
          const file = files[next];
          const small = file.size <= kReadSize;
          held += small ? file.size : 0;
          // The file itself, not a slice of it: making a Blob costs a
          // round trip too.
          reads.set(next, small ? file.arrayBuffer()
            .then((buffer) => buffer.byteLength === file.size ? new Uint8Array(buffer) : null,
                  () => null) : Promise.resolve(null));
          next += 1;
        }
      };
      return async (k) => {
        checkSignal(signal);
        start();
        const bytes = await reads.get(k);
        reads.delete(k);
        held -= files[k].size <= kReadSize ? files[k].size : 0;
        start();
        return bytes;
      };
    }

    // Why a name replaces no segment, as pcmbank says it.
    function noSuchFile(name) {
      if (numberOfName(name) === 0) return `${name}: ${notNamed(wasm, ", so it replaces no segment")}`;
      return `${name}: ${wasm.UTF8ToString(wasm._pcm_no_such_file(fileCount))}`;
    }

    // Two files for one segment, as pcmbank says it.
    function namedTwice(segment, first, second) {
      const [a, b] = [first, second].map((text) => new TextEncoder().encode(text.slice(0, 160)));
      wasm.HEAPU8.set(a, wasm._pcm_block());
      wasm.HEAPU8.set(b, wasm._pcm_block() + a.length);
      return wasm.UTF8ToString(wasm._pcm_named_twice(segment, a.length, b.length));
    }

    function revert(n) {
      const i = segmentAt(n);
      replacements.delete(i);
      if (resized.delete(i)) newStarts = null;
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

    // The new bank, written as pcmbank writes it: the bank handed to the
    // module's writer a block at a time, the blocks it wrote over kept, and
    // the rest taken as slices of the bank itself. Then it is read back.
    function newBank({signal, onProgress} = {}) {
      return oneAtATime(async () => {
        const made = await writeNewBank(signal, onProgress);
        await checkNewBank(made, signal, onProgress);
        return made;
      });
    }

    // What the module's writer asks of the replacements, segment by segment
    // in order.
    // Where the writer resizes segments, one that keeps its length is
    // handed its sound followed by silence to that length, which the
    // writer stores as it stores the silence after a shorter sound.
    function answerWriter(order, emit) {
      let next = 0;
      let sound = null;
      let length = 0;
      let given = 0;
      const replaced = new Set(order);
      wasm.bankWrite = {
        wanted(segment) {
          if (next === order.length || order[next] !== segment - 1) return -1;
          const i = order[next++];
          sound = replacements.get(i);
          length = emit && !resized.has(i) ? lengths[i] : sound.length;
          given = 0;
          return length;
        },
        pull(room, size) {
          if (given + size > length) return false;
          const part = sound.subarray(Math.min(given, sound.length), Math.min(given + size, sound.length));
          wasm.HEAPU8.set(part, room);
          wasm.HEAPU8.fill(128, room + part.length, room + size);
          given += size;
          return true;
        },
        replaced: (segment) => replaced.has(segment - 1),
        emit,
      };
    }

    const notWritten = "; no new bank was made.";
    const notOffered = "; it is not offered.";
    const notAsWritten = () => failure(`The new bank read back is not the one written${notOffered}`);

    // The bank read for its new bank's writer: each(length, start) for each
    // module block of it in order (start: its offset in the bank), the
    // writing shown as the first half of the work.
    async function eachBankBlock(signal, onProgress, each) {
      for (let position = 0; position < blob.size; position += kReadSize) {
        checkSignal(signal);
        const bytes = await readSlice(blob, position, Math.min(position + kReadSize, blob.size),
                                      readFailed(inputName(blob), kRead, notWritten));
        throughBlock(wasm, bytes, (length, at) => each(length, position + at));
        if (onProgress) onProgress(position + bytes.length, 2 * blob.size);
      }
    }

    async function writeNewBank(signal, onProgress) {
      if (resized.size > 0) return writeResizedBank(signal, onProgress);
      const order = [...replacements.keys()].sort((a, b) => a - b);
      answerWriter(order);
      const parts = [];
      let kept = 0;  // the bank's bytes from here on are not yet in parts
      const block = wasm._pcm_block();
      wasm._pcm_write_begin();
      await eachBankBlock(signal, onProgress, (length, start) => {
        const wrote = wasm._pcm_write_block(length);
        if (wrote < 0) throw notAsWritten();
        if (wrote === 0) return;
        if (start > kept) parts.push(blob.slice(kept, start));
        parts.push(wasm.HEAPU8.slice(block, block + length));
        kept = start + length;
      });
      if (wasm._pcm_write_end() !== order.length) throw notAsWritten();
      parts.push(blob.slice(kept));
      return new Blob(parts, {type: kNewBankType});
    }

    // As writeNewBank, where segments take their sounds' lengths: the
    // module hands out the new bank's bytes in order, those it copied from
    // the block kept as slices of the bank itself, its new codes as bytes.
    async function writeResizedBank(signal, onProgress) {
      const order = [...replacements.keys()].sort((a, b) => a - b);
      const parts = [];
      const block = wasm._pcm_block();
      let position = 0;     // of the block in the bank
      let sliceStart = -1;  // the bank's bytes from here to sliceEnd come next, as one slice
      let sliceEnd = -1;
      const endSlice = () => {
        if (sliceStart >= 0) parts.push(blob.slice(sliceStart, sliceEnd));
        sliceStart = sliceEnd = -1;
      };
      answerWriter(order, (pointer, size) => {
        if (pointer >= block && pointer + size <= block + wasm._pcm_block_size()) {
          const start = position + pointer - block;
          if (start !== sliceEnd) {
            endSlice();
            sliceStart = start;
          }
          sliceEnd = start + size;
        } else {
          endSlice();
          parts.push(wasm.HEAPU8.slice(pointer, pointer + size));
        }
      });
      wasm._pcm_write_begin();
      await eachBankBlock(signal, onProgress, (length, start) => {
        position = start;
        if (wasm._pcm_write_resized_block(length) < 0) throw notAsWritten();
      });
      if (wasm._pcm_write_resized_end() !== order.length) throw notAsWritten();
      endSlice();
      return new Blob(parts, {type: kNewBankType});
    }

    // The new bank's length: the bank's, and what resized segments moved.
    function newSize() {
      let size = blob.size;
      for (const i of resized) size += lengthOf(i) - lengths[i];
      return size;
    }

    // Reads the new bank back through the module's check: every byte outside
    // the replaced segments as the bank's own, the same segments, and each
    // replaced one decoding to its sound.
    async function checkNewBank(made, signal, onProgress) {
      if (made.size !== newSize()) throw notAsWritten();
      wasm._pcm_check_begin();
      for (let position = 0; position < made.size; position += kReadSize) {
        checkSignal(signal);
        const bytes = await readSlice(made, position, Math.min(position + kReadSize, made.size),
                                      readFailed("The new bank", kReadBack, notOffered));
        throughBlock(wasm, bytes, (length) => wasm._pcm_check_block(length));
        if (onProgress) onProgress(made.size + position + bytes.length, 2 * made.size);
      }
      if (!wasm._pcm_check_end()) throw notAsWritten();
    }

    return Object.freeze({
      name: inputName(blob),
      size: blob.size,
      count,
      fileCount,
      segment,
      get segments() {
        return Array.from({length: count}, (_, i) => segment(i + 1));
      },
      get files() {
        return fileIndices().map((i) => nameOf(fileOf(i)));
      },
      segmentOfFile: (name) => indexOfFile(name) + 1,
      get replaced() {
        return [...replacements.keys()].sort((a, b) => a - b).map((i) => i + 1);
      },
      check,
      extract,
      segmentWav,
      samples,
      envelope,
      convert,
      zip,
      zipTo,
      saveToFolder,
      list,
      replace,
      replaceAudio,
      replaceFiles,
      revert,
      figuresOf: ({samples, silence, clamped, before}) => wasm.UTF8ToString(before === undefined
        ? wasm._pcm_figures(samples, silence, clamped)
        : wasm._pcm_resized_figures(samples, before, clamped)),
      get moved() {
        return firstMoved();
      },
      unchangedOf: (files) => wasm.UTF8ToString(wasm._pcm_unchanged(files)),
      newBank,
      pending,
      restore,
    });
  }

  // The module's words for text the page hands it in its block.
  function withText(wasm, text, say) {
    const bytes = new TextEncoder().encode(text.slice(0, 100));
    wasm.HEAPU8.set(bytes, wasm._pcm_block());
    return wasm.UTF8ToString(say(bytes.length));
  }

  // "not named as pcmextract names its files (Vorlaken0042.wav)", then the
  // front end's remedy.
  const notNamed = (wasm, remedy) => withText(wasm, remedy, (length) => wasm._pcm_not_named(length));

  // Whether a file is a sound by its first bytes, to be put back rather
  // than opened as a bank.
  async function isSound(blob) {
    const start = new Uint8Array(await blob.slice(0, 12).arrayBuffer());
    const wasm = await loadModule();
    wasm.HEAPU8.set(start, wasm._pcm_block());
    return wasm._pcm_file_is_sound(start.length) === 1;
  }

  // pcmbank's words for a file that is plainly of that kind, the page's
  // verb for what it does with it: "looks like a PNG image, which a sound
  // bank is not (a bank has no header); it is listed as a bank all the same".
  async function looksLike(kind) {
    const wasm = await loadModule();
    return withText(wasm, kind, (length) => wasm._pcm_looks_like(length));
  }

  // A sound not named as pcmextract names its files, then the page's remedy.
  async function notNamedAs(remedy) {
    return notNamed(await loadModule(), remedy);
  }

  // What a file plainly is by its first bytes ("a PNG image"), as pcmbank
  // tells it, or "" where it starts as no known format does.
  async function fileKind(blob) {
    const start = new Uint8Array(await blob.slice(0, 12).arrayBuffer());
    const wasm = await loadModule();
    wasm.HEAPU8.set(start, wasm._pcm_block());
    return wasm.UTF8ToString(wasm._pcm_file_kind(start.length));
  }

  return Object.freeze({openBank, fileKind, isSound, looksLike, notNamedAs, sampleRate: kSampleRate,
                        isFailure: (error) => failures.has(error), failure});
})();

window.pcmtools = pcmtools;
