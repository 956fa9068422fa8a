// Writing a new bank over an old one's bytes, and reading it back to check
// it: one pass each, over blocks of any size in order, shared by pcmbank
// (which streams the bank through) and the browser edition (which hands it
// to the module a block at a time).
//
// The writer finds each segment as the scan does, writes a replaced
// segment's sound over its codes (ReplaceCodes), and keeps a digest of the
// new bank as it must read back: every byte outside the replaced segments
// as it is, each replaced segment's codes by the samples they must decode
// to. The check takes the same digest of what it reads, decoding the
// replaced segments' codes, so that a byte read back wrong anywhere, a
// sample encoded wrong, or a marker where none belongs tells.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wavformat.h"

// A digest of a byte stream, eight bytes at a time, whatever pieces they
// come in.
struct StreamDigest {
  std::uint64_t hash = 0x9E3779B97F4A7C15ULL;
  std::uint64_t pending = 0;  // bytes not yet taken, lowest first
  int pendingBytes = 0;
  std::uint64_t length = 0;
};

void AddToDigest(StreamDigest& digest, std::span<const std::uint8_t> bytes);
// A length taken in as its eight bytes, lowest first.
void AddLengthToDigest(StreamDigest& digest, std::uint64_t length);
[[nodiscard]] std::uint64_t DigestValue(const StreamDigest& digest);

// A replaced segment, as far as it has been written.
struct WrittenSegment {
  long long segment = 0;      // 0: none
  std::uint64_t offset = 0;   // of its first code
  std::uint64_t length = 0;   // its codes written over
  std::uint64_t samples = 0;  // its sound's
  std::uint64_t clamped = 0;  // samples brought into range
  std::uint64_t changed = 0;  // codes that changed
};

// What wanted() says of a segment that keeps its codes.
inline constexpr std::uint64_t kNotReplaced = ~std::uint64_t{0};

struct BankWrite {
  SegmentScan scan;
  StreamDigest digest;         // of the new bank as it must read back
  WrittenSegment current;      // the replaced segment being written
  std::uint64_t replaced = 0;  // replaced segments begun
  long long misfit = 0;        // a segment its sound was longer than; the write stopped there
  // The part of the last block WriteBankBlock wrote over, [first, end) of
  // it; empty (first == end) where it wrote over none.
  std::size_t blockFirst = 0;
  std::size_t blockEnd = 0;
  // Resized (WriteResizedBlock): the old bank's bytes taken and the new
  // bank's given so far, and the first segment whose offset moved (0: none).
  bool resized = false;
  std::uint64_t taken = 0;
  std::uint64_t emitted = 0;
  long long moved = 0;
};

struct BankCheck {
  SegmentScan scan;
  StreamDigest digest;  // of the new bank as it reads
  bool inReplaced = false;
  std::uint64_t replaced = 0;
};

namespace bank_write_detail {

// A segment begins: the current one, where wanted gives it a sound.
template <typename Wanted>
[[nodiscard]] bool BeginSegment(BankWrite& write, const SegmentCount& count, Wanted& wanted) {
  const std::uint64_t samples = wanted(count);
  if (samples != kNotReplaced) {
    write.current = {.segment = count.segment, .offset = count.start, .samples = samples};
    ++write.replaced;
  }
  return true;
}

// Samples pulled and codes written at a time: room on any stack.
inline constexpr std::size_t kPiece = 4096;

// Writes the current sound's next samples over codes, a piece at a time.
template <typename Pull>
[[nodiscard]] bool WriteCodes(BankWrite& write, std::span<std::uint8_t> codes, Pull& pull) {
  WrittenSegment& segment = write.current;
  std::array<std::uint8_t, kPiece> sound;
  std::array<std::uint8_t, kPiece> decoded;
  for (std::size_t at = 0; at < codes.size(); at += kPiece) {
    const std::span<std::uint8_t> piece = codes.subspan(at, std::min(kPiece, codes.size() - at));
    const std::uint64_t given = std::min(segment.length, segment.samples);
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), segment.samples - given));
    const std::span<std::uint8_t> room(sound.data(), wanted);
    if (wanted > 0 && !pull(room)) return false;
    const Replaced replaced = ReplaceCodes(piece, room);
    segment.length += piece.size();
    segment.clamped += replaced.clamped;
    segment.changed += replaced.changed;
    ReplacedSamples(room, piece.size(), decoded.data());
    AddToDigest(write.digest, std::span<const std::uint8_t>(decoded.data(), piece.size()));
  }
  return true;
}

// A segment has ended: the replaced one being written, if it is one, ends
// with it.
template <typename Ended>
[[nodiscard]] bool EndSegment(BankWrite& write, Ended& ended) {
  if (write.current.segment == 0) return true;
  const WrittenSegment segment = write.current;
  write.current = {};
  if (!ended(static_cast<const WrittenSegment&>(segment))) return false;
  if (segment.samples > segment.length && !write.resized) write.misfit = segment.segment;
  return write.misfit == 0;
}

// With resize: the current sound's next samples as codes to emit, count of
// them, each code at a position the old segment had taken from old (a code
// kept where it already decodes to its sample), the rest from the encoder.
template <typename Pull, typename Emit>
[[nodiscard]] bool EmitCodes(BankWrite& write, std::span<const std::uint8_t> old,
                             std::uint64_t count, Pull& pull, Emit& emit) {
  WrittenSegment& segment = write.current;
  std::array<std::uint8_t, kPiece> sound;
  std::array<std::uint8_t, kPiece> codes;
  std::array<std::uint8_t, kPiece> decoded;
  for (std::uint64_t at = 0; at < count; at += kPiece) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, count - at));
    const std::span<std::uint8_t> samples(sound.data(), length);
    if (!pull(samples)) return false;
    const std::span<std::uint8_t> out(codes.data(), length);
    // Past the old codes, 0x80 keeps the zero level as the encoder writes it.
    std::fill(out.begin(), out.end(), std::uint8_t{0x80});
    if (at < old.size()) {
      std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(at),
                  std::min<std::size_t>(length, old.size() - static_cast<std::size_t>(at)),
                  out.begin());
    }
    const Replaced replaced = ReplaceCodes(out, samples);
    segment.clamped += replaced.clamped;
    segment.changed += replaced.changed;
    DecodeSamples(out, decoded.data());
    AddToDigest(write.digest, std::span<const std::uint8_t>(decoded.data(), length));
    emit(std::span<const std::uint8_t>(out));
    write.emitted += length;
  }
  return true;
}

// With resize: the old codes at the current segment's next positions. Those
// within the sound's length give its samples; the rest are dropped.
template <typename Pull, typename Emit>
[[nodiscard]] bool ResizeCodes(BankWrite& write, std::span<const std::uint8_t> old, Pull& pull,
                               Emit& emit) {
  WrittenSegment& segment = write.current;
  const std::uint64_t left =
      segment.samples > segment.length ? segment.samples - segment.length : 0;
  const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(old.size(), left));
  if (!EmitCodes(write, old.first(kept), kept, pull, emit)) return false;
  segment.changed += old.size() - kept;
  segment.length += old.size();
  return true;
}

// With resize: the current segment has ended; the sound's samples past its
// old length follow. Then it ends as EndSegment ends it.
template <typename Pull, typename Ended, typename Emit>
[[nodiscard]] bool EndResizedSegment(BankWrite& write, Pull& pull, Ended& ended, Emit& emit) {
  WrittenSegment& segment = write.current;
  if (segment.segment == 0) return true;
  if (segment.samples > segment.length) {
    // Every code past the old length is one the bank did not have.
    const std::uint64_t extra = segment.samples - segment.length;
    const std::uint64_t changed = segment.changed;
    if (!EmitCodes(write, {}, extra, pull, emit)) return false;
    segment.changed = changed + extra;
  }
  if (write.moved == 0 && segment.samples != segment.length) write.moved = segment.segment + 1;
  return EndSegment(write, ended);
}

}  // namespace bank_write_detail

// The old bank's next block, written over in place with the new bank's
// bytes. The caller's handlers:
//   wanted(count)  a segment begins (count.segment, count.start): how many
//                  samples its sound has, or kNotReplaced
//   pull(room)     the current sound's next room.size() samples, into room;
//                  false where they cannot be had
//   ended(segment) a replaced segment has ended, with what writing it did;
//                  false to stop
// A sound longer than its segment stops the write once its segment has
// ended (write.misfit). Returns false where the write stopped.
template <typename Wanted, typename Pull, typename Ended>
[[nodiscard]] bool WriteBankBlock(BankWrite& write, std::span<std::uint8_t> block, Wanted&& wanted,
                                  Pull&& pull, Ended&& ended) {
  const std::uint8_t* digested = block.data();  // the block's bytes taken in so far
  write.blockFirst = block.size();
  write.blockEnd = 0;
  const bool done = ScanSegmentBlock(
      block, write.scan,
      [&](const SegmentCount& count) {
        return bank_write_detail::BeginSegment(write, count, wanted);
      },
      [&](const SegmentCount& count, std::span<const std::uint8_t> codes) -> std::size_t {
        const std::size_t taken = CodesBeforeMarker(codes);
        if (!count.inSegment || write.current.segment == 0) return taken;
        AddToDigest(write.digest, std::span<const std::uint8_t>(digested, codes.data()));
        // The scan hands out the block itself, which is the caller's to write.
        const std::span<std::uint8_t> writable =
            block.subspan(static_cast<std::size_t>(codes.data() - block.data()), taken);
        if (!bank_write_detail::WriteCodes(write, writable, pull)) return kStopScan;
        const auto at = static_cast<std::size_t>(codes.data() - block.data());
        write.blockFirst = std::min(write.blockFirst, at);
        write.blockEnd = std::max(write.blockEnd, at + taken);
        digested = codes.data() + taken;
        return taken;
      },
      [&](const SegmentCount& /*count*/) { return bank_write_detail::EndSegment(write, ended); });
  AddToDigest(write.digest, std::span<const std::uint8_t>(digested, block.data() + block.size()));
  if (write.blockEnd == 0) write.blockFirst = 0;
  return done;
}

// As WriteBankBlock, where each replaced segment takes its sound's length,
// longer or shorter, with no silence added: the new bank's bytes go to
// emit(bytes) in order, every byte outside the replaced segments as the
// old bank has it (slices of block), each replaced segment's codes anew
// (a code kept where it decodes to its sample). write.emitted counts them,
// and write.moved is the first segment after one whose length changed.
template <typename Wanted, typename Pull, typename Ended, typename Emit>
[[nodiscard]] bool WriteResizedBlock(BankWrite& write, std::span<const std::uint8_t> block,
                                     Wanted&& wanted, Pull&& pull, Ended&& ended, Emit&& emit) {
  write.resized = true;
  write.taken += block.size();
  const std::uint8_t* pending = block.data();  // the block's bytes not yet emitted or dropped
  const auto copyUpTo = [&](const std::uint8_t* end) {
    const std::span<const std::uint8_t> bytes(pending, end);
    if (!bytes.empty()) {
      AddToDigest(write.digest, bytes);
      emit(bytes);
      write.emitted += bytes.size();
    }
    pending = end;
  };
  const bool done = ScanSegmentBlock(
      block, write.scan,
      [&](const SegmentCount& count) {
        return bank_write_detail::BeginSegment(write, count, wanted);
      },
      [&](const SegmentCount& count, std::span<const std::uint8_t> codes) -> std::size_t {
        const std::size_t taken = CodesBeforeMarker(codes);
        if (!count.inSegment || write.current.segment == 0) return taken;
        copyUpTo(codes.data());
        if (!bank_write_detail::ResizeCodes(write, codes.first(taken), pull, emit)) {
          return kStopScan;
        }
        pending = codes.data() + taken;
        return taken;
      },
      // The codes past the old length go right before the marker that ends
      // the segment, which the count has just passed with its gap.
      [&](const SegmentCount& count) {
        const std::uint64_t blockStart = write.taken - block.size();
        copyUpTo(block.data() + (count.position - 1 - kMarkerGapSize - blockStart));
        return bank_write_detail::EndResizedSegment(write, pull, ended, emit);
      });
  copyUpTo(block.data() + block.size());
  return done;
}

// The old bank has ended, written with resize: a replaced segment it cut
// off ends here, taking its sound's length too.
template <typename Pull, typename Ended, typename Emit>
[[nodiscard]] bool EndResizedWrite(BankWrite& write, Pull&& pull, Ended&& ended, Emit&& emit) {
  return EndSegmentScan(write.scan, [&](const SegmentCount& /*count*/) {
    return bank_write_detail::EndResizedSegment(write, pull, ended, emit);
  });
}

// The old bank has ended: a replaced segment it cut off ends here, as
// WriteBankBlock ends one. Returns false where the write stopped.
template <typename Ended>
[[nodiscard]] bool EndBankWrite(BankWrite& write, Ended&& ended) {
  return EndSegmentScan(write.scan, [&](const SegmentCount& /*count*/) {
    return bank_write_detail::EndSegment(write, ended);
  });
}

// The new bank's next block, as it reads back. replaced(count) as a segment
// begins: whether the writer replaced it.
template <typename IsReplaced>
void CheckBankBlock(BankCheck& check, std::span<const std::uint8_t> block, IsReplaced&& replaced) {
  const std::uint8_t* digested = block.data();
  (void)ScanSegmentBlock(
      block, check.scan,
      [&](const SegmentCount& count) {
        check.inReplaced = replaced(count);
        if (check.inReplaced) ++check.replaced;
        return true;
      },
      [&](const SegmentCount& count, std::span<const std::uint8_t> codes) {
        const std::size_t taken = CodesBeforeMarker(codes);
        if (!count.inSegment || !check.inReplaced) return taken;
        AddToDigest(check.digest, std::span<const std::uint8_t>(digested, codes.data()));
        std::array<std::uint8_t, bank_write_detail::kPiece> decoded;
        for (std::size_t at = 0; at < taken; at += decoded.size()) {
          const std::size_t length = std::min(decoded.size(), taken - at);
          DecodeSamples(codes.subspan(at, length), decoded.data());
          AddToDigest(check.digest, std::span<const std::uint8_t>(decoded.data(), length));
        }
        digested = codes.data() + taken;
        return taken;
      },
      [&](const SegmentCount& /*count*/) {
        check.inReplaced = false;
        return true;
      });
  AddToDigest(check.digest, std::span<const std::uint8_t>(digested, block.data() + block.size()));
}

// A bank's frame: every byte outside its segments (the leading run, each
// marker and its gap) and how many segments it has. Replacing sounds keeps
// it (with --resize too), so two banks of the same frame are one bank
// before and after an edit; an edit that resizes nothing keeps every
// segment's length too. With it, a digest of the whole bank.
struct BankFrame {
  SegmentScan scan;
  StreamDigest digest;   // of the bytes outside the segments
  StreamDigest lengths;  // of each segment's length, in order
  StreamDigest whole;    // of every byte
};

inline void AddFrameBlock(BankFrame& frame, std::span<const std::uint8_t> block) {
  const std::uint8_t* framed = block.data();  // the block's bytes taken in so far
  const auto ended = [&](const SegmentCount& count) {
    AddLengthToDigest(frame.lengths, count.samples);
    return true;
  };
  (void)ScanSegmentBlock(
      block, frame.scan, AnyBegin,
      [&](const SegmentCount& count, std::span<const std::uint8_t> codes) {
        const std::size_t taken = CodesBeforeMarker(codes);
        if (!count.inSegment) return taken;
        AddToDigest(frame.digest, std::span<const std::uint8_t>(framed, codes.data()));
        framed = codes.data() + taken;
        return taken;
      },
      ended);
  AddToDigest(frame.digest, std::span<const std::uint8_t>(framed, block.data() + block.size()));
  AddToDigest(frame.whole, block);
}

// The input has ended: a last segment that it cut off counts its length.
inline void EndFrame(BankFrame& frame) {
  (void)EndSegmentScan(frame.scan, [&](const SegmentCount& count) {
    AddLengthToDigest(frame.lengths, count.samples);
    return true;
  });
}

[[nodiscard]] bool SameFrame(const BankFrame& one, const BankFrame& other);

// One identity of a bank, the same in every front end that keeps work for
// it: its size, its leading run and every segment's offset and length, as
// its index finds them, digested; what it is known by is Identity's 16 hex
// digits, to which a front end may add a digest of the bank's ends.
struct BankIdentity {
  StreamDigest layout;
};

inline void AddToIdentity(BankIdentity& identity, const SegmentCount& count) {
  AddLengthToDigest(identity.layout, count.start);
  AddLengthToDigest(identity.layout, count.samples);
}

inline constexpr std::size_t kIdentitySize = 17;  // 16 hex digits and the zero
std::size_t FormatIdentity(std::span<char, kIdentitySize> text, const BankIdentity& identity,
                           std::uint64_t size, std::uint64_t leading);

// The same frame, and every segment as long in both: one bank, edited with
// no segment resized.
[[nodiscard]] bool SameSegments(const BankFrame& one, const BankFrame& other);

// Whether the new bank, read to its end, is the one the write made: the
// same bytes outside the replaced segments, the same segments, and each
// replaced segment decoding to its sound.
[[nodiscard]] bool ReadsBackAsWritten(const BankCheck& check, const BankWrite& write);
