// makeNewBankWriter: the new bank, written as pcmbank replace writes it, by
// the module's writer, and read back through its check before it is given.
// Only the codes the writer wrote over are held (with the few bytes
// between them), gathered into large Blobs; the rest of the new bank is
// slices of the picked file.

import {failure, oneAtATime, readFailed, eachSlice, throughBlock, blobBuilder} from "./pcmmodule.js";

export function makeNewBankWriter(wasm, index, changes) {
  const {blob, name, lengths} = index;
  const kNewBankType = "application/octet-stream";
  const kHeldBetween = 4096;
  const kRead = wasm._pcm_deed_read();
  const kReadBack = wasm._pcm_deed_read_back();

  // The new bank, written as pcmbank writes it: the bank handed to the
  // module's writer a block at a time, the codes it wrote over kept, and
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
  function answers(order, emit) {
    let next = 0;
    let sound = null;
    let length = 0;
    let given = 0;
    return {
      wanted(segment) {
        if (next === order.length || order[next] !== segment - 1) return -1;
        const i = order[next++];
        sound = changes.soundOf(i);
        length = emit && !changes.isResized(i) ? lengths[i] : sound.length;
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
      emit,
    };
  }

  // One call of the module's writer or check, with the answers it asks for
  // handed to it: they are on the module for that call alone.
  function asking(handlers, call) {
    wasm.bankWrite = handlers;
    try {
      return call();
    } finally {
      delete wasm.bankWrite;
    }
  }

  const notWritten = "; no new bank was made.";
  const notOffered = "; it is not offered.";
  const notAsWritten = () => failure(`The new bank read back is not the one written${notOffered}`);

  // The bank read for its new bank's writer: each(length, start) for each
  // module block of it in order (start: its offset in the bank), the
  // writing shown as the first half of the work.
  async function eachBankBlock(signal, onProgress, each) {
    await eachSlice(blob, readFailed(wasm, name, kRead, notWritten), (bytes, start) => {
      throughBlock(wasm, bytes, (length, at) => each(length, start + at));
      if (onProgress) onProgress(start + bytes.length, 2 * blob.size);
    }, signal);
  }

  async function writeNewBank(signal, onProgress) {
    if (changes.anyResized) return writeResizedBank(signal, onProgress);
    const order = changes.order();
    const handlers = answers(order);
    const built = blobBuilder(kNewBankType);
    let kept = 0;  // the bank's bytes from here on are not yet in the new bank
    const block = wasm._pcm_block();
    wasm._pcm_write_begin();
    await eachBankBlock(signal, onProgress, (length, start) => {
      const wrote = asking(handlers, () => wasm._pcm_write_block(length));
      if (wrote < 0) throw notAsWritten();
      if (wrote === 0) return;
      // Only the codes written over are held, with the bank's own bytes
      // between them where those are few and in this block (a Blob for
      // each segment's would cost more than the bytes); the rest are slices
      // of the bank itself.
      let from = start + wasm._pcm_write_first();
      const end = start + wasm._pcm_write_end_of_change();
      if (kept >= start && from - kept <= kHeldBetween) from = kept;
      else built.put(blob.slice(kept, from));
      built.copy(wasm.HEAPU8.subarray(block + from - start, block + end - start));
      kept = end;
    });
    if (wasm._pcm_write_end() !== order.length) throw notAsWritten();
    built.put(blob.slice(kept));
    return built.made();
  }

  // As writeNewBank, where segments take their sounds' lengths: the
  // module hands out the new bank's bytes in order, those it copied from
  // the block kept as slices of the bank itself, its new codes as bytes.
  async function writeResizedBank(signal, onProgress) {
    const order = changes.order();
    const built = blobBuilder(kNewBankType);
    const block = wasm._pcm_block();
    let position = 0;     // of the block in the bank
    let sliceStart = -1;  // the bank's bytes from here to sliceEnd come next, as one slice
    let sliceEnd = -1;
    const endSlice = () => {
      if (sliceStart >= 0) built.put(blob.slice(sliceStart, sliceEnd));
      sliceStart = sliceEnd = -1;
    };
    const handlers = answers(order, (pointer, size) => {
      if (pointer >= block && pointer + size <= block + wasm._pcm_block_size()) {
        const start = position + pointer - block;
        if (start !== sliceEnd) {
          endSlice();
          sliceStart = start;
        }
        sliceEnd = start + size;
      } else {
        endSlice();
        built.copy(wasm.HEAPU8.subarray(pointer, pointer + size));
      }
    });
    wasm._pcm_write_begin();
    await eachBankBlock(signal, onProgress, (length, start) => {
      position = start;
      if (asking(handlers, () => wasm._pcm_write_resized_block(length)) < 0) throw notAsWritten();
    });
    if (asking(handlers, () => wasm._pcm_write_resized_end()) !== order.length) throw notAsWritten();
    endSlice();
    return built.made();
  }

  // Reads the new bank back through the module's check: every byte outside
  // the replaced segments as the bank's own, the same segments, and each
  // replaced one decoding to its sound.
  async function checkNewBank(made, signal, onProgress) {
    if (made.size !== changes.newSize()) throw notAsWritten();
    const handlers = {replaced: (segment) => changes.has(segment - 1)};
    wasm._pcm_check_begin();
    await eachSlice(made, readFailed(wasm, "The new bank", kReadBack, notOffered), (bytes, start) => {
      throughBlock(wasm, bytes, (length) => asking(handlers, () => wasm._pcm_check_block(length)));
      if (onProgress) onProgress(made.size + start + bytes.length, 2 * made.size);
    }, signal);
    if (!wasm._pcm_check_end()) throw notAsWritten();
  }

  return Object.freeze({newBank});
}
