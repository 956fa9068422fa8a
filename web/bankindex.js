// bankIndex: a bank's segments, found in one read of its Blob: where each
// lies and how long it is, in typed arrays, and which file of pcmextract's
// holds it. The index reads the bank's bytes for the other parts, and
// never holds the bank whole.

import {kReadSize, failure, checkSignal, text, nameOf, couldNotRead, readPlanned, eachSlice,
        throughBlock} from "./pcmmodule.js";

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

// The bank read once, a slice at a time, through the module's scan.
async function scan(wasm, blob, onProgress, signal) {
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
  await eachSlice(blob, couldNotRead(nameOf(wasm, blob)), (bytes, start) => {
    throughBlock(wasm, bytes, (length) => collect(wasm._pcm_scan(length)));
    if (onProgress) onProgress(start + bytes.length, blob.size);
  }, signal);
  collect(wasm._pcm_scan_end());
  return {starts: starts.done(), lengths: lengths.done(), leading: wasm._pcm_leading_samples(),
          identity: text(wasm, wasm._pcm_bank_identity(blob.size))};
}

// The index over what scan found; segments by index from 0, as the
// other parts take them.
function make(wasm, blob, {starts, lengths, leading, identity}) {
  const count = starts.length;
  const name = nameOf(wasm, blob);
  const fileOf = (i) => wasm._pcm_file_of_segment(i + 1);
  const fileName = (number) => text(wasm, wasm._pcm_file_name(number));
  // The same name as its UTF-8 bytes, as a zip holds them.
  const fileNameBytes = (number) => {
    const pointer = wasm._pcm_file_name(number);
    return wasm.HEAPU8.slice(pointer, wasm.HEAPU8.indexOf(0, pointer));
  };
  // pcmextract writes a file for every segment but the skipped ones.
  let fileCount = 0;
  for (let i = 0; i < count; ++i) if (fileOf(i)) ++fileCount;

  function segmentAt(segment) {
    const i = segment - 1;
    if (!Number.isInteger(segment) || i < 0 || i >= count) {
      throw failure(`There is no segment ${segment}`);
    }
    return i;
  }

  // The file number a name stands for as the module's parse reads it
  // (given the name's length in its block), else 0.
  function numberBy(parse, given) {
    const bytes = new TextEncoder().encode(String(given));
    if (bytes.length > 64) return 0;
    wasm.HEAPU8.set(bytes, wasm._pcm_block());
    return parse(bytes.length);
  }

  // The file number a name of pcmextract's stands for, else 0.
  const numberOfName = (given) => numberBy(wasm._pcm_parse_file_name, given);

  // The segment a text names: a bare number is a segment's, a name meant
  // as one of pcmextract's (any case, .wav or not) its file's; else 0.
  function segmentNamed(given) {
    const wanted = String(given).trim();
    if (/^[0-9]{1,15}$/.test(wanted)) return segmentOf(Number(wanted));
    const number = numberBy(wasm._pcm_parse_file_name_loosely, wanted);
    return number > 0 ? segmentOf(wasm._pcm_segment_of_file(number)) : 0;
  }

  // n where the bank has a segment n, else 0.
  function segmentOf(n) {
    return n >= 1 && n <= count ? n : 0;
  }

  // Why pcmextract writes no file for a segment, in pcmbank's words; ""
  // for one it writes.
  const whySkipped = (segment) => text(wasm, wasm._pcm_skipped(segment, count));

  function indexOfFile(given) {
    const number = numberOfName(given);
    const i = number > 0 ? wasm._pcm_segment_of_file(number) - 1 : -1;
    if (i < 0 || i >= count) throw failure(`There is no file ${given}`);
    return i;
  }

  function fileIndices() {
    const indices = [];
    for (let i = 0; i < count; ++i) if (fileOf(i)) indices.push(i);
    return indices;
  }

  // Reads the bank's bytes for ranges [start, start + length) in rising
  // order, in as few slices as it can, handing each range's bytes to
  // each(range, bytes, at, crc) a piece at a time (at: the piece's place
  // in the range). Pieces are views that stay valid until the next await.
  // What each returns is awaited where it is a promise (an async call for
  // every piece costs Firefox a microsecond or more). With decoding
  // ({pool, wanted(range)}, pool one of decodeWorkers'), the pieces of the
  // ranges wanted may come decoded by a worker, with crc their CRC-32
  // alone; crc is undefined for pieces that come as the bank's codes.
  async function readRanges(ranges, each, signal, decoding = null) {
    const last = ranges.reduce((end, range) => Math.max(end, range.start + range.length), 0);
    const size = ranges.reduce((sum, range) => sum + range.length, 0);
    const slices = readPlanned(blob, couldNotRead(name), slicesOf(ranges, last), size,
                               decoding && decodedSlices(ranges, decoding));
    let cache = new Uint8Array(0);
    let cacheStart = 0;
    let cuts = [];
    let crcs = null;
    let cut = 0;
    try {
      for (const range of ranges) {
        for (let at = 0; at < range.length;) {
          const position = range.start + at;
          if (position >= cacheStart + cache.length) {
            checkSignal(signal);
            ({start: cacheStart, bytes: cache, cuts = [], crcs = null} = await slices.next());
            cut = 0;
          }
          const from = position - cacheStart;
          const piece = cache.subarray(from, Math.min(cache.length, from + range.length - at));
          while (cut < cuts.length && cuts[cut] < from) cut += 2;
          const crc = crcs && cuts[cut] === from ? crcs[cut / 2] : undefined;
          const waited = each(range, piece, at, crc);
          if (waited) await waited;
          at += piece.length;
        }
      }
    } finally {
      slices.close();
    }
  }

  // What readPlanned makes of each slice that readRanges reads with
  // decoding: the runs of the wanted ranges in it decoded by the pool,
  // {bytes, cuts, crcs} (cuts: at, length, ... in the slice); where no
  // worker could, the slice read again, as the bank's codes.
  function decodedSlices(ranges, {pool, wanted}) {
    let first = 0;  // the first range that may lie in the next slice
    return ({start, end}) => {
      while (first < ranges.length && ranges[first].start + ranges[first].length <= start) ++first;
      const cuts = [];
      for (let k = first; k < ranges.length && ranges[k].start < end; ++k) {
        if (!wanted(ranges[k])) continue;
        const from = Math.max(start, ranges[k].start);
        cuts.push(from - start, Math.min(end, ranges[k].start + ranges[k].length) - from);
      }
      if (cuts.length === 0) return null;
      return async (bytes, again) => {
        const made = await pool.decode(bytes, cuts);
        return made ? {...made, cuts} : {bytes: await again()};
      };
    };
  }

  // The slices readRanges reads for ranges (in rising order, none past
  // last): each from the first byte the one before did not hold that a
  // range needs, kReadSize long, no more than the ranges need (a single
  // short segment is a short read).
  function* slicesOf(ranges, last) {
    let end = 0;
    for (const range of ranges) {
      for (let at = Math.max(end, range.start); at < range.start + range.length; at = end) {
        end = Math.min(at + kReadSize, last);
        yield {start: at, end};
      }
    }
  }

  return Object.freeze({blob, name, count, starts, lengths, leading, identity, fileCount, fileOf,
                        fileName, fileNameBytes, segmentAt, numberOfName, indexOfFile,
                        segmentNamed, whySkipped, fileIndices, readRanges});
}

export {scan, make};
