// A zip writer for stored files, written as it goes. Each file is handed over
// whole, so its CRC-32 and size go in its local header and no data descriptor
// follows. The zip takes Zip64's fields and end records where it needs them:
// 65,535 files or more, or a size or an offset that 32 bits do not hold.
//
//   const zip = createZipWriter(write, reuse)
//                                        write(Uint8Array) → Promise: called in
//                                        order, with pieces of about a MiB or a
//                                        large file's bytes, never reused; with
//                                        reuse, for a write that is done with
//                                        what it is handed once its promise
//                                        settles, each piece is used again then
//   await zip.add(name, bytes, date, crc, encoded)
//                                        a promise where it writes, else nothing;
//                                        bytes: a Uint8Array, left as it is and
//                                        free to be used again once add settles;
//                                        crc: its CRC-32, which the caller makes
//                                        (the page's module, as it decodes);
//                                        encoded: the name's UTF-8 bytes, where
//                                        the caller has them
//   await zip.end()

const kPiece = 1 << 20;
const kMax16 = 0xFFFF;
const kMax32 = 0xFFFFFFFF;
const kStored = 0;
const kUtf8Names = 0x0800;
const kVersion = 10;  // needed for a stored file: 1.0
const kVersionZip64 = 45;  // needed where the Zip64 fields are, and what this writes
const kMadeOnUnix = 3 << 8;
const kRegularFile = (0o100644 << 16) >>> 0;

// MS-DOS time and date in local time, which run from 1980 to 2107; a date
// outside is taken to the nearest end.
function dosTime(date) {
  const earliest = new Date(1980, 0, 1, 0, 0, 0);
  const latest = new Date(2107, 11, 31, 23, 59, 58);
  const d = date < earliest ? earliest : date > latest ? latest : date;
  return {
    time: d.getHours() << 11 | d.getMinutes() << 5 | d.getSeconds() >> 1,
    date: (d.getFullYear() - 1980) << 9 | (d.getMonth() + 1) << 5 | d.getDate(),
  };
}

function setUint64(view, at, value) {
  view.setUint32(at, value % 0x100000000, true);
  view.setUint32(at + 4, Math.floor(value / 0x100000000), true);
}

// Bytes gathered into pieces of about kPiece, each given away when full.
// A new piece is one of spare where it has one (memory just allocated
// costs the system a fault on every page first written); the buffers of
// those made here are put in mine.
function pieces(full, spare = [], mine = new WeakSet()) {
  const fresh = () => {
    const made = new Uint8Array(kPiece);
    mine.add(made.buffer);
    return made;
  };
  let piece = fresh();
  let used = 0;
  const give = () => {
    if (used === 0) return;
    full(piece.subarray(0, used));
    piece = spare.pop() || fresh();
    used = 0;
  };
  return {
    // A view of the next n bytes, zeros (a piece used again holds what
    // it held), which the caller fills in.
    take(n) {
      if (used + n > piece.length) give();
      if (n > piece.length) piece = new Uint8Array(n);
      piece.fill(0, used, used + n);
      const view = new DataView(piece.buffer, used, n);
      used += n;
      return view;
    },
    // bytes, where they are handed on whole, are copied unless kept is
    // true: the caller keeps them unchanged until they are written.
    put(bytes, kept) {
      if (bytes.length >= kPiece) {
        give();
        full(kept ? bytes : bytes.slice());
      } else {
        const view = this.take(bytes.length);
        new Uint8Array(view.buffer, view.byteOffset, bytes.length).set(bytes);
      }
    },
    give,
  };
}

const encoder = new TextEncoder();

// The fields that a member's local header and its central record share,
// in the same order, from at.
function setShared(view, at, entry) {
  view.setUint16(at, entry.version, true);
  view.setUint16(at + 2, entry.flags, true);
  view.setUint16(at + 4, kStored, true);
  view.setUint16(at + 6, entry.when.time, true);
  view.setUint16(at + 8, entry.when.date, true);
  view.setUint32(at + 10, entry.crc, true);
  view.setUint32(at + 14, entry.bigSize ? kMax32 : entry.size, true);
  view.setUint32(at + 18, entry.bigSize ? kMax32 : entry.size, true);
  view.setUint16(at + 22, entry.encoded.length, true);
}

export function createZipWriter(write, reuse = false) {
  let pending = [];
  const spare = [];
  const mine = new WeakSet();
  const out = pieces((bytes) => pending.push(bytes), spare, mine);
  const central = [];
  const directory = pieces((bytes) => central.push(bytes));
  let offset = 0;
  let directorySize = 0;
  let count = 0;
  // The last date's MS-DOS form: a bank's files share one, and making it
  // costs a time zone lookup.
  let dated = null;
  let when = null;
  const whenOf = (date) => {
    if (date.getTime() !== dated) {
      dated = date.getTime();
      when = dosTime(date);
    }
    return when;
  };

  async function flush() {
    const ready = pending;
    pending = [];
    for (const bytes of ready) {
      await write(bytes);
      if (reuse && mine.has(bytes.buffer)) spare.push(new Uint8Array(bytes.buffer));
    }
  }

  // Not an async function: most files fit in the piece being filled,
  // and an async call for each costs Firefox a microsecond or more.
  function add(name, bytes, date, crc, encoded = encoder.encode(name)) {
    const size = bytes.length;
    const bigSize = size >= kMax32;
    const bigOffset = offset >= kMax32;
    const entry = {
      encoded, size, bigSize,
      version: bigSize || bigOffset ? kVersionZip64 : kVersion,
      flags: encoded.some((b) => b >= 0x80) ? kUtf8Names : 0,
      crc,
      when: whenOf(date),
    };

    const localExtra = bigSize ? 20 : 0;
    const local = out.take(30 + encoded.length + localExtra);
    local.setUint32(0, 0x04034B50, true);
    setShared(local, 4, entry);
    local.setUint16(28, localExtra, true);
    new Uint8Array(local.buffer, local.byteOffset + 30).set(encoded);
    if (bigSize) {
      const at = 30 + encoded.length;
      local.setUint16(at, 1, true);
      local.setUint16(at + 2, 16, true);
      setUint64(local, at + 4, size);
      setUint64(local, at + 12, size);
    }
    // A file's bytes written whole are written before add settles.
    out.put(bytes, reuse);

    const centralExtra = (bigSize ? 16 : 0) + (bigOffset ? 8 : 0);
    const extraLength = centralExtra ? 4 + centralExtra : 0;
    const record = directory.take(46 + encoded.length + extraLength);
    record.setUint32(0, 0x02014B50, true);
    record.setUint16(4, kMadeOnUnix | kVersionZip64, true);
    setShared(record, 6, entry);
    record.setUint16(30, extraLength, true);
    record.setUint32(38, kRegularFile, true);
    record.setUint32(42, bigOffset ? kMax32 : offset, true);
    new Uint8Array(record.buffer, record.byteOffset + 46).set(encoded);
    if (extraLength) {
      let at = 46 + encoded.length;
      record.setUint16(at, 1, true);
      record.setUint16(at + 2, centralExtra, true);
      at += 4;
      if (bigSize) {
        setUint64(record, at, size);
        setUint64(record, at + 8, size);
        at += 16;
      }
      if (bigOffset) setUint64(record, at, offset);
    }

    offset += 30 + encoded.length + localExtra + size;
    directorySize += 46 + encoded.length + extraLength;
    count += 1;
    return pending.length > 0 ? flush() : undefined;
  }

  async function end() {
    directory.give();
    out.give();
    await flush();
    for (const bytes of central.splice(0)) await write(bytes);
    const start = offset;
    const zip64 = count >= kMax16 || directorySize >= kMax32 || start >= kMax32;
    const tail = out.take((zip64 ? 56 + 20 : 0) + 22);
    let at = 0;
    if (zip64) {
      tail.setUint32(0, 0x06064B50, true);
      setUint64(tail, 4, 56 - 12);
      tail.setUint16(12, kMadeOnUnix | kVersionZip64, true);
      tail.setUint16(14, kVersionZip64, true);
      setUint64(tail, 24, count);
      setUint64(tail, 32, count);
      setUint64(tail, 40, directorySize);
      setUint64(tail, 48, start);
      tail.setUint32(56, 0x07064B50, true);
      setUint64(tail, 64, start + directorySize);
      tail.setUint32(72, 1, true);
      at = 76;
    }
    tail.setUint32(at, 0x06054B50, true);
    tail.setUint16(at + 8, Math.min(count, kMax16), true);
    tail.setUint16(at + 10, Math.min(count, kMax16), true);
    tail.setUint32(at + 12, Math.min(directorySize, kMax32), true);
    tail.setUint32(at + 16, Math.min(start, kMax32), true);
    out.give();
    await flush();
  }

  return {add, end};
}
