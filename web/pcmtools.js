// pcmtools: the browser edition's interface. It reads a sound bank from a
// Blob (a File the user picked or dropped) and gives the files that
// pcmextract and pcmconvert write for it, byte for byte, from the same C++
// code compiled to WebAssembly. Nothing leaves the machine.
//
//   const bank = await pcmtools.openBank(blob, {onProgress(done, total) {}});
//   bank.segments        every segment in input order: {segment, samples, name}
//                        (name is pcmextract's file, null for a listed segment)
//   bank.files           the names, in order
//   await bank.extract(name)          Uint8Array: that file's bytes
//   await bank.segmentWav(segment)    Uint8Array: the file pcmextract would
//                                     write for any segment, listed ones too
//   await bank.envelope(segment, n)   {low, high}: n columns of the waveform
//   await bank.convert()              Blob: Vorlaken_PCM.wav
//   bank.check()                      throws where a file would not fit its header
//   await bank.zip({onProgress})      Blob: every file, stored, under its name
//   await bank.saveToFolder(folder, {onProgress})
//                                     writes every file into a folder handle
//
// The bank is read in slices and never held whole: a bank keeps the Blob and
// an index of where each segment lies, and decodes a segment when it is
// asked for. A failure rejects with an Error whose message is the programs'
// own line where one fits.
"use strict";

const pcmtools = (() => {
  // Slices read from the Blob at once; the module takes them a block at a time.
  const kReadSize = 8 * 1024 * 1024;
  const kConvertName = "Vorlaken_PCM.wav";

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
  // opened at a time.
  let scanning = Promise.resolve();
  function oneAtATime(task) {
    const run = scanning.then(task, task);
    scanning = run.catch(() => {});
    return run;
  }

  function inputName(blob) {
    return blob && typeof blob.name === "string" && blob.name ? blob.name : "SNDBANK1.DAT";
  }

  async function readSlice(blob, start, end) {
    try {
      return new Uint8Array(await blob.slice(start, end).arrayBuffer());
    } catch (cause) {
      throw new Error(`Could not read ${inputName(blob)}`, {cause});
    }
  }

  // Hands bytes to the module a block at a time; each(length) runs while the
  // block holds them, with nothing awaited in between.
  function throughBlock(wasm, bytes, each) {
    const block = wasm._pcm_block();
    const size = wasm._pcm_block_size();
    for (let at = 0; at < bytes.length; at += size) {
      const piece = bytes.subarray(at, Math.min(at + size, bytes.length));
      wasm.HEAPU8.set(piece, block);
      each(piece.length, at);
    }
  }

  // Decoded samples of the input's bytes [start, start + count), which hold
  // no marker, handed to sink a piece at a time (each a fresh Uint8Array).
  async function decodeRange(wasm, blob, start, count, sink) {
    const end = start + count;
    for (let at = start; at < end; at += kReadSize) {
      const bytes = await readSlice(blob, at, Math.min(at + kReadSize, end));
      throughBlock(wasm, bytes, (length) => {
        wasm._pcm_decode(length);
        const output = wasm._pcm_output();
        sink(wasm.HEAPU8.slice(output, output + length));
      });
    }
  }

  function header(wasm, made, failedName) {
    if (!made) throw new Error(`Could not write to ${failedName}`);
    const output = wasm._pcm_output();
    return wasm.HEAPU8.slice(output, output + 44);
  }

  async function openBank(blob, {onProgress} = {}) {
    const wasm = await loadModule();
    const index = await oneAtATime(() => scanBank(wasm, blob, onProgress));
    return makeBank(wasm, blob, index);
  }

  async function scanBank(wasm, blob, onProgress) {
    const starts = [];
    const lengths = [];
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
      const bytes = await readSlice(blob, offset, Math.min(offset + kReadSize, blob.size));
      throughBlock(wasm, bytes, (length, at) => collect(wasm._pcm_scan(length, offset + at)));
      if (onProgress) onProgress(Math.min(offset + kReadSize, blob.size), blob.size);
    }
    collect(wasm._pcm_scan_end());
    return {starts, lengths, leading: wasm._pcm_leading_samples()};
  }

  function makeBank(wasm, blob, {starts, lengths, leading}) {
    const segments = [];
    const byName = new Map();
    let fileNumber = 0;
    for (let i = 0; i < starts.length; ++i) {
      const segment = i + 1;
      const name = wasm._pcm_is_listed(segment)
        ? null
        : wasm.UTF8ToString(wasm._pcm_file_name(++fileNumber));
      segments.push(Object.freeze({segment, samples: lengths[i], name}));
      if (name) byName.set(name, i);
    }
    const totalSamples = lengths.reduce((sum, n) => sum + n, leading);

    function segmentAt(segment) {
      const i = segment - 1;
      if (!Number.isInteger(segment) || i < 0 || i >= segments.length) {
        throw new Error(`There is no segment ${segment}`);
      }
      return i;
    }

    async function wavOf(i, name) {
      const parts = [header(wasm, wasm._pcm_extract_header(lengths[i]), name)];
      await decodeRange(wasm, blob, starts[i], lengths[i], (piece) => parts.push(piece));
      parts.push(new Uint8Array(1));  // the trailing zero byte
      const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
      let at = 0;
      for (const part of parts) {
        bytes.set(part, at);
        at += part.length;
      }
      return bytes;
    }

    async function extract(name) {
      if (!byName.has(name)) throw new Error(`There is no file ${name}`);
      return wavOf(byName.get(name), name);
    }

    async function segmentWav(segment) {
      const i = segmentAt(segment);
      return wavOf(i, segments[i].name || `segment ${segment}`);
    }

    // The waveform in columns: for each, the lowest and highest sample, as
    // -1 to 1 around silence.
    async function envelope(segment, columns) {
      const i = segmentAt(segment);
      const low = new Float32Array(columns);
      const high = new Float32Array(columns);
      const count = lengths[i];
      if (count === 0) return {low, high};
      low.fill(1);
      high.fill(-1);
      let seen = 0;
      await decodeRange(wasm, blob, starts[i], count, (piece) => {
        for (let k = 0; k < piece.length; ++k) {
          const column = Math.min(columns - 1, Math.floor(((seen + k) * columns) / count));
          const value = (piece[k] - 128) / 128;
          if (value < low[column]) low[column] = value;
          if (value > high[column]) high[column] = value;
        }
        seen += piece.length;
      });
      // Columns that fell between samples (a segment shorter than the
      // picture) take their neighbour's.
      for (let c = 1; c < columns; ++c) {
        if (low[c] > high[c]) {
          low[c] = low[c - 1];
          high[c] = high[c - 1];
        }
      }
      return {low, high};
    }

    async function convert() {
      const parts = [header(wasm, wasm._pcm_convert_header(totalSamples), kConvertName)];
      const sink = (piece) => parts.push(piece);
      await decodeRange(wasm, blob, 0, leading, sink);
      for (let i = 0; i < starts.length; ++i) {
        await decodeRange(wasm, blob, starts[i], lengths[i], sink);
      }
      return new Blob(parts, {type: "audio/wav"});
    }

    const files = segments.filter((s) => s.name).map((s) => s.name);

    // Every file is checked before the first is written, so that a bank
    // with a file too large for its header saves none.
    function check() {
      for (const name of files) header(wasm, wasm._pcm_extract_header(lengths[byName.get(name)]), name);
    }

    async function zip({onProgress} = {}) {
      check();
      const chunks = [];
      let failure = null;
      const archive = new fflate.Zip((error, chunk) => {
        if (error) failure = error;
        else chunks.push(chunk);
      });
      const mtime = blob.lastModified ? new Date(blob.lastModified) : new Date();
      for (let n = 0; n < files.length; ++n) {
        const member = new fflate.ZipPassThrough(files[n]);
        member.mtime = mtime;
        archive.add(member);
        member.push(await extract(files[n]), true);
        if (failure) throw new Error(`Could not write to ${files[n]}`, {cause: failure});
        if (onProgress) onProgress(n + 1, files.length);
      }
      archive.end();
      return new Blob(chunks, {type: "application/zip"});
    }

    // folder: a FileSystemDirectoryHandle (showDirectoryPicker).
    async function saveToFolder(folder, {onProgress} = {}) {
      check();
      for (let n = 0; n < files.length; ++n) {
        const bytes = await extract(files[n]);
        try {
          const handle = await folder.getFileHandle(files[n], {create: true});
          const writable = await handle.createWritable();
          await writable.write(bytes);
          await writable.close();
        } catch (cause) {
          throw new Error(`Could not write to ${files[n]}`, {cause});
        }
        if (onProgress) onProgress(n + 1, files.length);
      }
    }

    return Object.freeze({
      name: inputName(blob),
      size: blob.size,
      segments: Object.freeze(segments),
      files: Object.freeze(files),
      leadingSamples: leading,
      totalSamples,
      check,
      extract,
      segmentWav,
      envelope,
      convert,
      zip,
      saveToFolder,
    });
  }

  return Object.freeze({openBank, sampleRate: 16000});
})();

window.pcmtools = pcmtools;
