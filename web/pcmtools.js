// pcmtools: the browser edition's interface. It reads a sound bank from a
// Blob (a File the user picked or dropped) and gives the files that
// pcmextract and pcmconvert write for it and the new bank that pcmbank
// replace writes, byte for byte, from the same C++ code compiled to
// WebAssembly. Nothing leaves the machine.
//
//   await pcmtools.fileKind(blob)  what the file plainly is by its first bytes ("a PNG
//                        image", as pcmbank warns of it), or "" (any bytes are a bank)
//   const bank = await pcmtools.openBank(blob, {onProgress(done, total) {}, signal});
//   bank.identity        the bank's one identity (its layout, digested by the
//                        module), which work kept for it is tied to
//   bank.count           how many segments
//   bank.segment(n)      segment n (from 1): {segment, samples, seconds, offset, name,
//                        replaced, resized} (seconds as text, as pcmbank list
//                        gives them; samples and offset those of the new bank)
//                        (name is pcmextract's file, null for a skipped segment;
//                        offset that of its first byte in the bank)
//   bank.samplesOf(n)    segment n's samples alone, as bank.segment(n) gives them
//                        (for reading every segment's at once)
//   bank.segments        every segment, in input order (made when asked for)
//   bank.fileCount       how many files pcmextract writes
//   bank.files           their names, in order (made when asked for)
//   bank.segmentOfFile(name)          the segment that file holds; throws
//                                     where the bank writes no such file
//   bank.segmentNamed(text)           the segment a text names, as pcmbank reads
//                                     it: a bare number a segment's, a name of
//                                     pcmextract's (any case, .wav or not) its
//                                     file's; 0 for none in the bank
//   bank.whySkipped(segment)          why pcmextract writes no file for it, with
//                                     the files nearest it; "" where it writes one
//   await bank.extract(name)          Uint8Array: that file's bytes
//   await bank.segmentWav(segment)    Uint8Array: the file pcmextract would
//                                     write for any segment, skipped ones too
//   await bank.samples(segment)       Uint8Array: its 8-bit samples
//   await bank.ownSamples(segment)    Uint8Array: the bank's own samples of it,
//                                     as they were before any replacement
//   await bank.envelope(segment, n)   {low, high}: n columns of the waveform
//   await bank.convert({onProgress, signal, name})
//                                     Blob: the file pcmconvert writes, offered
//                                     once it reads back (name: the file it is
//                                     saved as, for messages)
//   await bank.convertTo(writable, {onProgress, signal, name, writesCopy})
//                                     the same file, written into a WritableStream
//                                     (writesCopy: the stream has written or copied
//                                     each chunk once its write settles, so the
//                                     chunk's array may be used again; so does a
//                                     file's FileSystemWritableFileStream)
//   bank.check()                      throws where a file would not fit its header
//   bank.checkConvert()               throws where the convert would not fit its own
//   await bank.zip({onProgress, signal, name})
//                                     Blob: every file, stored, under its name
//                                     (Zip64 past 65,534 files or 4 GiB), as
//                                     the convert's is offered
//   await bank.zipTo(writable, {onProgress, signal, name, writesCopy})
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
//   bank.figuresOf({samples, silence, clamped, before, cut})   what a replacement
//                        did, in pcmbank's words ("2,000 samples, 1,131 of
//                        silence after, 0 brought into range"; resized: "2,000
//                        samples, 650 samples longer, ...")
//   bank.replacedLine({segment, name, samples, silence, clamped, before}, {again})
//                        pcmbank's line for it: "Replaced segment 3
//                        (Vorlaken0003.wav) from edit.wav: 2,000 samples, ..."
//                        ("again" after the number where asked)
//   bank.moved           the first segment whose offset the replacements move,
//                        or 0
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
//   pcmtools.module      "simd" or "plain": the build of the module the engine runs
//   await pcmtools.names()           {bank, convert, prefix, suffix, example}: the
//                        names of the bank and of the file pcmconvert writes, what
//                        pcmextract's names start and end with, and one of them
//                        (Vorlaken0042.wav), as the programs say them
//
// The bank is read in slices and never held whole: a bank keeps the Blob and
// an index of where each segment lies in typed arrays (bankindex.js), and
// decodes a segment when it is asked for (bankfiles.js); its replacements
// (replacements.js, read by soundreader.js) and its new bank (newbank.js)
// are parts of their own over the same module (pcmmodule.js). A failure rejects with an Error whose message is the
// programs' own line where one fits (pcmtools.isFailure(error) tells such a
// failure from an error it did not foresee, and pcmtools.failure(message)
// makes one); a stop through an AbortSignal
// rejects with an AbortError.

import {load, oneAtATime, failure, text, withText} from "./pcmmodule.js";
import * as pcmModule from "./pcmmodule.js";
import * as bankIndex from "./bankindex.js";
import * as soundReader from "./soundreader.js";
import {makeReplacements} from "./replacements.js";
import {makeBankFiles} from "./bankfiles.js";
import {makeNewBankWriter} from "./newbank.js";

async function openBank(blob, {onProgress, signal} = {}) {
  const wasm = await load();
  const scanned = await oneAtATime(() => bankIndex.scan(wasm, blob, onProgress, signal));
  return makeBank(wasm, bankIndex.make(wasm, blob, scanned));
}

// A bank: its index, its replacements, its files and its new bank, as one.
function makeBank(wasm, index) {
  const changes = makeReplacements(wasm, index, soundReader.make(wasm));
  const files = makeBankFiles(wasm, index, changes);
  const writer = makeNewBankWriter(wasm, index, changes);
  const {count, fileOf, fileName, segmentAt} = index;
  const seconds = (samples) => text(wasm, wasm._pcm_seconds(samples));

  function segment(n) {
    const i = segmentAt(n);
    const number = fileOf(i);
    const length = changes.lengthOf(i);
    return Object.freeze({segment: n, samples: length, seconds: seconds(length),
                          offset: changes.startOf(i), name: number ? fileName(number) : null,
                          replaced: changes.has(i), resized: changes.isResized(i)});
  }

  return Object.freeze({
    name: index.name,
    size: index.blob.size,
    identity: index.identity,
    count,
    fileCount: index.fileCount,
    segment,
    samplesOf: (n) => changes.lengthOf(segmentAt(n)),
    get segments() {
      return Array.from({length: count}, (_, i) => segment(i + 1));
    },
    get files() {
      return index.fileIndices().map((i) => fileName(fileOf(i)));
    },
    segmentOfFile: (name) => index.indexOfFile(name) + 1,
    segmentNamed: index.segmentNamed,
    whySkipped: index.whySkipped,
    get replaced() {
      return changes.order().map((i) => i + 1);
    },
    ...files,
    replace: changes.replace,
    replaceAudio: changes.replaceAudio,
    replaceFiles: changes.replaceFiles,
    revert: changes.revert,
    pending: changes.pending,
    restore: changes.restore,
    figuresOf: (done) => figuresOf(wasm, done),
    replacedLine: (done, {again = false} = {}) => replacedLine(wasm, done, again),
    get moved() {
      return changes.firstMoved();
    },
    newBank: writer.newBank,
  });
}

function figuresOf(wasm, {samples, silence, clamped, before, cut}) {
  if (cut) return text(wasm, wasm._pcm_cut_figures(samples, cut, clamped));
  return text(wasm, before === undefined
    ? wasm._pcm_figures(samples, silence, clamped)
    : wasm._pcm_resized_figures(samples, before, clamped));
}

// The figures made first, which the line is made of; then the source's
// name in the block, its end where it is longer than any line keeps.
function replacedLine(wasm, done, again) {
  figuresOf(wasm, done);
  const name = new TextEncoder().encode(String(done.name));
  const kept = name.subarray(Math.max(0, name.length - 1024));
  wasm.HEAPU8.set(kept, wasm._pcm_block());
  return text(wasm, wasm._pcm_replaced(done.segment, kept.length, again ? 1 : 0));
}

// ask(wasm, length) of a file's first bytes, put in the module's block:
// nothing is awaited in between, so that other asks do not overwrite them.
async function ofFirstBytes(blob, ask) {
  const start = new Uint8Array(await blob.slice(0, 12).arrayBuffer());
  const wasm = await load();
  wasm.HEAPU8.set(start, wasm._pcm_block());
  return ask(wasm, start.length);
}

// Whether a file is a sound by its first bytes, to be put back rather
// than opened as a bank.
const isSound = (blob) => ofFirstBytes(blob, (wasm, length) => wasm._pcm_file_is_sound(length) === 1);

// What a file plainly is by its first bytes ("a PNG image"), as pcmbank
// tells it, or "" where it starts as no known format does.
const fileKind = (blob) => ofFirstBytes(blob, (wasm, length) => text(wasm, wasm._pcm_file_kind(length)));

// pcmbank's words for a file that is plainly of that kind, the page's
// verb for what it does with it: "looks like a PNG image, which a sound
// bank is not (a bank has no header); it is listed as a bank all the same".
async function looksLike(kind) {
  const wasm = await load();
  return withText(wasm, kind, (length) => wasm._pcm_looks_like(length));
}

// "not named as pcmextract names its files (Vorlaken0042.wav)", then the
// page's remedy.
async function notNamedAs(remedy) {
  const wasm = await load();
  return withText(wasm, remedy, (length) => wasm._pcm_not_named(length));
}

async function names() {
  const wasm = await load();
  return {bank: text(wasm, wasm._pcm_bank_name()), convert: text(wasm, wasm._pcm_convert_name()),
          prefix: text(wasm, wasm._pcm_file_prefix()), suffix: text(wasm, wasm._pcm_file_suffix()),
          example: text(wasm, wasm._pcm_file_name(42))};
}

export const pcmtools = Object.freeze({openBank, fileKind, isSound, looksLike, notNamedAs, names,
                      module: pcmModule.kind,
                      sampleRate: soundReader.kSampleRate, isFailure: pcmModule.isFailure,
                      failure});

// The script interface of the page, for a script of the user's own.
globalThis.pcmtools = pcmtools;
