// makeBankFiles: the files pcmextract and pcmconvert write for a bank, with
// its replacements: each segment's WAV file, its samples and waveform, the
// whole stream, every file into a zip or a folder, and pcmbank list's text.
// Segments are decoded when asked for, from slices of the bank.

import {kReadSize, failure, checkSignal, text, throughBlock, header, blobBuilder} from "./pcmmodule.js";
import * as decodeWorkers from "./decodeworkers.js";
import {createZipWriter} from "./zipwriter.js";

export function makeBankFiles(wasm, index, changes) {
  // What the whole stream is handed out in.
  const kPieceSize = kReadSize;
  const {blob, count, starts, lengths, leading, fileOf, fileName: nameOf, fileNameBytes, segmentAt,
         indexOfFile, fileIndices, readRanges} = index;
  const {lengthOf, startOf} = changes;
  const kConvertName = text(wasm, wasm._pcm_convert_name());

  // A piece of a range's codes (at: its place in the range) decoded, with
  // its replacement, handed to sink a block at a time: a view of the
  // module's memory, valid only while sink runs (sinks copy what they keep).
  function decodePiece(range, bytes, at, sink, own = false) {
    throughBlock(wasm, bytes, (length, within) => {
      if (!own && changes.has(range.i)) changes.encodeInBlock(range.i, length, at + within);
      wasm._pcm_decode(length);
      const output = wasm._pcm_output();
      sink(wasm.HEAPU8.subarray(output, output + length));
    });
  }

  // A sink that copies what it is handed into bytes from at on.
  function filling(bytes, at = 0) {
    let filled = at;
    return (piece) => {
      bytes.set(piece, filled);
      filled += piece.length;
    };
  }

  // Decoded samples of ranges of codes (segments by index, or the leading
  // run as -1), with their replacements, handed to sink a piece at a time.
  // between(), where given, is called after each piece, and what it
  // returns awaited where it is a promise.
  async function decodeRanges(indices, sink, signal, between = () => undefined) {
    // Runs of segments read from the bank, and between them the resized
    // ones, given from their sounds, in order.
    let run = [];
    const readRun = async () => {
      await readRanges(run, (range, bytes, at) => {
        decodePiece(range, bytes, at, sink);
        return between();
      }, signal);
      run = [];
    };
    for (const i of indices) {
      if (changes.isResized(i)) {
        await readRun();
        storedSound(changes.soundOf(i), sink);
        await between();
      } else {
        run.push(i < 0 ? {start: 0, length: leading, i} : {start: starts[i], length: lengths[i], i});
      }
    }
    await readRun();
  }

  // A sound as the bank stores it, handed to sink a block at a time (a
  // view, as decodePiece hands them).
  function storedSound(sound, sink) {
    const size = wasm._pcm_block_size();
    for (let at = 0; at < sound.length; at += size) {
      const part = sound.subarray(at, Math.min(sound.length, at + size));
      wasm.HEAPU8.set(part, wasm._pcm_samples());
      wasm._pcm_storable(part.length);
      sink(wasm.HEAPU8.subarray(wasm._pcm_output(), wasm._pcm_output() + part.length));
    }
  }

  async function decodeSegment(i, sink) {
    await decodeRanges([i], sink);
  }

  // The file pcmextract writes for segment i: its header, its samples and
  // the trailing zero byte; in a new array, or in the front of into where
  // it has room.
  function wavFrame(i, name, into = null) {
    const head = header(wasm, wasm._pcm_extract_header(lengthOf(i)), name);
    const size = head.length + lengthOf(i) + wasm._pcm_extract_trailer();
    const wav = into && into.length >= size ? into.subarray(0, size) : new Uint8Array(size);
    wav.set(head);
    wav.fill(0, size - wasm._pcm_extract_trailer());
    return {wav, sink: filling(wav, head.length)};
  }

  async function wavOf(i, name) {
    const {wav, sink} = wavFrame(i, name);
    await decodeSegment(i, sink);
    return wav;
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
    const bytes = new Uint8Array(lengthOf(i));
    await decodeSegment(i, filling(bytes));
    return bytes;
  }

  // The bank's own samples of segment n, as they were before any
  // replacement.
  async function ownSamples(n) {
    const i = segmentAt(n);
    const bytes = new Uint8Array(lengths[i]);
    const sink = filling(bytes);
    await readRanges([{start: starts[i], length: lengths[i], i}],
                     (range, piece, at) => decodePiece(range, piece, at, sink, true));
    return bytes;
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

  // The whole stream, as pcmconvert writes it, handed to sink(bytes) in
  // pieces of a few MiB, with its progress in bytes. What sink returns is
  // awaited before more is read. Each piece is an array of its own, or with
  // reuse, for a sink that is done with a piece once what it returned
  // settles, an array used again: memory just allocated costs the system
  // a fault on every page first written.
  async function eachConvertPiece(sink, {onProgress, signal} = {}, reuse = false) {
    const {head, total} = convertHeader();
    const size = head.length + total;
    const indices = [-1];
    for (let i = 0; i < count; ++i) indices.push(i);
    const spare = [];
    const fresh = () => spare.pop() || new Uint8Array(kPieceSize);
    let stage = fresh();
    let filled = 0;
    let done = 0;
    const writing = [];
    const given = () => {
      const whole = stage;
      const written = Promise.resolve(sink(whole.subarray(0, filled)));
      writing.push(reuse ? written.then(() => spare.push(whole)) : written);
      done += filled;
      if (onProgress) onProgress(done, size);
      stage = fresh();
      filled = 0;
    };
    const put = (piece) => {
      for (let from = 0; from < piece.length;) {
        const room = Math.min(kPieceSize, size - done) - filled;
        const length = Math.min(piece.length - from, room);
        stage.set(piece.subarray(from, from + length), filled);
        filled += length;
        from += length;
        if (length === room) given();
      }
    };
    if (onProgress) onProgress(0, size);
    put(head);
    // Only what was handed to sink is awaited: a promise for every segment
    // costs Firefox a microsecond or more.
    await decodeRanges(indices, put, signal,
                       () => (writing.length > 0 ? Promise.all(writing.splice(0)) : undefined));
    if (filled > 0) given();
    await Promise.all(writing);
  }

  // The whole stream's header and how many samples follow it; throws where
  // they would not fit it.
  function convertHeader() {
    let total = leading;
    for (let i = 0; i < count; ++i) total += lengthOf(i);
    return {head: header(wasm, wasm._pcm_convert_header(total), kConvertName), total};
  }

  // Throws where the whole stream would not fit its header, before
  // anything is written.
  function checkConvert() {
    convertHeader();
  }

  async function convert(options = {}) {
    const built = blobBuilder("audio/wav", options.name || kConvertName);
    await eachConvertPiece((bytes) => built.copy(bytes), options, true);
    return built.done();
  }

  // The same file written into a WritableStream; name is the file it goes
  // to, for messages.
  async function convertTo(writable, options = {}) {
    await intoStream(writable, options.name || kConvertName,
                     (write) => eachConvertPiece(write, options, writesCopy(writable, options)));
  }

  // Every file is checked before the first is written, so that a bank
  // with a file too large for its header saves none.
  function check() {
    for (let i = 0; i < count; ++i) {
      if (fileOf(i)) header(wasm, wasm._pcm_extract_header(lengthOf(i)), () => nameOf(fileOf(i)));
    }
  }

  // Every file in order, each handed to each(name, bytes, crc, encoded)
  // with its CRC-32 and its name's UTF-8 bytes; bytes are one array used
  // again for the next file once what each returns is settled, so each
  // copies what it keeps. The bank is read in large slices that hold many
  // files, not once a file: a read of a picked file costs the browser a
  // round trip.
  async function eachFile(each, {onProgress, signal} = {}) {
    check();
    const indices = fileIndices();
    let done = 0;
    let frame = null;  // the file being made: {name, encoded, wav, sink, decoded, crc}
    let room = new Uint8Array(0);
    const begin = (i) => {
      const number = fileOf(i);
      const name = nameOf(number);
      const made = wavFrame(i, name, room);
      if (made.wav.buffer !== room.buffer) room = new Uint8Array(made.wav.buffer);
      // The CRC runs in the module over what it made: the header, each
      // piece of samples (a view of its memory) and the trailer's zeros.
      frame = {name, encoded: fileNameBytes(number), wav: made.wav,
               crc: wasm._pcm_crc32(0, wasm._pcm_output(), wasm._pcm_header_size())};
      frame.sink = (piece) => {
        made.sink(piece);
        frame.crc = wasm._pcm_crc32(frame.crc, piece.byteOffset, piece.length);
      };
      // Samples a worker decoded, with their CRC alone.
      frame.decoded = (piece, crc) => {
        made.sink(piece);
        frame.crc = wasm._pcm_crc32_join(frame.crc, crc, piece.length);
      };
    };
    const counted = () => {
      done += 1;
      if (onProgress) onProgress(done, indices.length);
    };
    // Gives what each gave for the file: a promise to await before the
    // next file is begun, or nothing where it had nothing to wait for.
    const emit = () => {
      checkSignal(signal);
      const {name, encoded, wav} = frame;
      const trailer = wasm._pcm_extract_trailer();
      wasm.HEAPU8.fill(0, wasm._pcm_block(), wasm._pcm_block() + trailer);
      const crc = wasm._pcm_crc32(frame.crc, wasm._pcm_block(), trailer);
      frame = null;
      const written = each(name, wav, crc, encoded);
      if (written) return written.then(counted);
      counted();
      return undefined;
    };
    // Files of empty segments have no bytes to read, nor those of resized
    // ones, which come from their sounds; they go out in turn, those ahead
    // of segment index `until` (all that are left for -1).
    const unread = (i) => lengths[i] === 0 || changes.isResized(i);
    const emptyAhead = (until) => done < indices.length && indices[done] !== until &&
      unread(indices[done]);
    const emptyBefore = async (until) => {
      while (emptyAhead(until)) {
        begin(indices[done]);
        if (changes.isResized(indices[done])) storedSound(changes.soundOf(indices[done]), frame.sink);
        const written = emit();
        if (written) await written;
      }
    };
    const ranges = indices.filter((i) => !unread(i))
      .map((i) => ({start: starts[i], length: lengths[i], i}));
    const piece = (range, bytes, at, crc) => {
      if (at === 0) begin(range.i);
      if (crc === undefined) decodePiece(range, bytes, at, frame.sink);
      else frame.decoded(bytes, crc);
      return at + bytes.length === range.length ? emit() : undefined;
    };
    // Segments with a replacement are decoded here, with it.
    const pool = decodeWorkers.pool(ranges.reduce((sum, range) => sum + range.length, 0));
    const decoding = pool && {pool, wanted: (range) => !changes.has(range.i)};
    try {
      await readRanges(ranges, (range, bytes, at, crc) => (emptyAhead(range.i)
        ? emptyBefore(range.i).then(() => piece(range, bytes, at, crc))
        : piece(range, bytes, at, crc)), signal, decoding);
    } finally {
      if (pool) pool.close();
    }
    await emptyBefore(-1);
  }

  // Every file dated as the bank is; what was written so far reaches the
  // stream before more is made.
  async function zipTo(writable, options = {}) {
    check();
    await intoStream(writable, options.name || "the zip",
                     (write) => zipInto(write, options, writesCopy(writable, options)));
  }

  // The zip written by write(bytes); reuse: write is done with bytes once
  // its promise settles.
  async function zipInto(write, options, reuse) {
    // A file's date, even 0 (1970, which the zip holds as its earliest);
    // a blob that has none, the time of saving.
    const date = typeof blob.lastModified === "number" ? new Date(blob.lastModified) : new Date();
    const archive = createZipWriter(write, reuse);
    await eachFile((name, bytes, crc, encoded) => archive.add(name, bytes, date, crc, encoded), options);
    await archive.end();
  }

  // Whether a stream is done with each chunk once its write settles: a
  // file's is; a stream of the caller's may keep its chunks unless it says.
  function writesCopy(writable, options) {
    return Boolean(options.writesCopy) || (typeof FileSystemWritableFileStream === "function" &&
      writable instanceof FileSystemWritableFileStream);
  }

  // run(write) writes into the stream by write(bytes), which fails in
  // pcmextract's words for target, as does the stream's close (where a
  // file of the disk's takes what was written); on a failure or a stop
  // the stream is aborted, and keeps nothing.
  async function intoStream(writable, target, run) {
    const writer = writable.getWriter();
    const failed = (cause) => failure(`Could not write to ${target}`, {cause});
    try {
      await run(async (bytes) => {
        try {
          await writer.write(bytes);
        } catch (cause) {
          throw failed(cause);
        }
      });
    } catch (error) {
      await writer.abort(error).catch(() => {});
      throw error;
    }
    try {
      await writer.close();
    } catch (cause) {
      throw failed(cause);
    }
  }

  async function zip(options = {}) {
    check();
    const built = blobBuilder("application/zip", options.name || "the zip");
    await zipInto((bytes) => built.copy(bytes), options, true);
    return built.done();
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
    const lines = [text(wasm, wasm._pcm_list_header())];
    for (let i = 0; i < count; ++i) {
      lines.push(text(wasm, wasm._pcm_list_row(i + 1, fileOf(i), startOf(i), lengthOf(i))));
    }
    return lines.join("");
  }

  return Object.freeze({check, checkConvert, extract, segmentWav, samples, ownSamples, envelope, convert, convertTo, zip, zipTo,
                        saveToFolder, list});
}
