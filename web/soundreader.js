// soundReader: a sound file as the bank's 8-bit samples at 16 kHz, read as
// pcmbank reads it. A WAV file is walked and read by the programs' own
// reader; any other sound the browser decodes, and the same code mixes and
// steps its samples.

import {kReadSize, failure, checkSignal, text, readFailed, readSlice, release} from "./pcmmodule.js";

const kSampleRate = 16000;

// A file's bytes, read whole, or null for a file larger than kReadSize
// (it is read in slices) or one whose read failed (read again, to be
// told why). Read as a stream, not by the file's size: Chromium and
// WebKit ask the browser a picked file's size on the page's thread, which
// costs as much as reading the file.
async function readWhole(file) {
  const parts = [];
  let length = 0;
  try {
    const reader = file.stream().getReader();
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      length += value.length;
      if (length > kReadSize) {
        reader.cancel().catch(() => {});
        return null;
      }
      parts.push(value);
    }
  } catch {
    return null;
  }
  if (parts.length === 1) return parts[0];
  const whole = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  // The stream's own arrays freed at once, not by the collector.
  parts.forEach(release);
  return whole;
}

function make(wasm) {
  const kRead = wasm._pcm_deed_read();

  // A sound file as 8-bit samples at the bank's rate, one channel. A WAV
  // file is read by the programs' own reader (every depth, float, any
  // channels and rate, resampled by the same library); any other sound
  // the browser decodes, at the bank's rate, and its channels are mixed
  // and its samples stepped by the same code.
  // With room (a segment's length), a sound longer or shorter than that by
  // less than one of its frames takes that length, and (but with resize)
  // a longer one is refused from its header, before its data is read:
  // tooLong(samples) gives the error.
  // With wavOnly, a file that is no WAV file gives null, for a page that
  // can decode it (a worker has no audio context).
  async function soundSamples(file, {dither = false, onProgress, signal, room, tooLong,
                                     resize = false, onNote, wavOnly = false} = {},
                              whole = null) {
    const name = file.name || "The file";
    // A file read whole already is read from its bytes (and is as large
    // as they are); any other a large slice at a time, so that a walk
    // over many small chunks costs a few reads of the file rather than
    // one a chunk.
    let held = whole || new Uint8Array(0);
    let heldAt = 0;
    const size = whole ? whole.length : file.size;
    const read = async (start, end) => {
      if (start < heldAt || end > heldAt + held.length) {
        held = await readSlice(file, start, Math.min(size, Math.max(end, start + kReadSize)),
                               readFailed(wasm, name, kRead, "; nothing was replaced."));
        heldAt = start;
      }
      return held.subarray(start - heldAt, end - heldAt);
    };
    const fit = {room, tooLong, resize};
    const start = await read(0, Math.min(size, wasm._pcm_walk_bytes()));
    wasm.HEAPU8.set(start, wasm._pcm_block());
    let done = wasm._pcm_wav_begin(start.length, size);
    if (wasm._pcm_wav_is_wav()) {
      while (!done) {
        checkSignal(signal);
        const at = wasm._pcm_wav_next();
        const bytes = await read(at, Math.min(size, at + wasm._pcm_walk_bytes()));
        wasm.HEAPU8.set(bytes, wasm._pcm_block());
        done = wasm._pcm_wav_step(bytes.length);
      }
      const fault = text(wasm, wasm._pcm_wav_fault());
      if (fault) throw failure(`${name}: ${fault}; nothing was replaced.`);
      // A data chunk past the file's end (a stream's, or a file cut short)
      // is read to the end, and said.
      const note = text(wasm, wasm._pcm_wav_past_end());
      if (note && onNote) onNote(`${name}: ${note}`);
      const from = wasm._pcm_wav_data_offset();
      return readSound(name, signal, onProgress, dither, fit,
                       (at, end) => read(from + at, from + end));
    }
    if (wavOnly) return null;
    const bytes = await read(0, size);
    let decoded;
    try {
      const context = new OfflineAudioContext(1, 1, kSampleRate);
      decoded = await context.decodeAudioData(bytes.buffer);
    } catch (cause) {
      // In pcmbank's words for what is no WAV file, and the browser's.
      const notWav = text(wasm, wasm._pcm_wav_fault());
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
  async function readSound(name, signal, onProgress, dither, {room, tooLong, resize}, slice) {
    const size = wasm._pcm_wav_data_size();
    const count = room === undefined ? wasm._pcm_wav_samples() : wasm._pcm_wav_samples_to_fit(room);
    if (room !== undefined && !resize && count > room) throw tooLong(count);
    const out = new Uint8Array(count);
    if (!wasm._pcm_sound_begin(dither ? 1 : 0, count)) {
      throw failure(`${name}: ${text(wasm, wasm._pcm_no_memory_to_resample())};` +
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
        const failed = text(wasm, wasm._pcm_sound_failure());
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

  // read(k): the bytes of files[k], as readWhole gives them; each k is
  // asked once, in order, and may be asked before the one before it is
  // had. Files ahead of the one asked for are read while it is, as far as
  // a few of them and kReadSize bytes held go.
  function readAhead(files, signal) {
    const kAhead = 16;
    const reads = new Map();
    let next = 0;
    let held = 0;  // bytes read and not yet taken
    const start = (k = -1) => {
      while (next < files.length && (next <= k || (reads.size < kAhead && held < kReadSize))) {
        reads.set(next, readWhole(files[next]).then((bytes) => {
          held += bytes ? bytes.length : 0;
          return bytes;
        }));
        next += 1;
      }
    };
    return async (k) => {
      checkSignal(signal);
      start(k);
      const bytes = await reads.get(k);
      reads.delete(k);
      held -= bytes ? bytes.length : 0;
      start();
      return bytes;
    };
  }

  return Object.freeze({samplesOf: soundSamples, readAhead});
}

export {kSampleRate, make, readWhole};
