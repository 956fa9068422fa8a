// The sound bank's sample stream and the WAV files made from it, shared by
// pcmextract, pcmconvert and the browser edition.
//
// A sound bank is a flat run of 8-bit sign-magnitude sample codes. The byte
// 0xFF ends a segment and is followed by a 12-byte gap that carries no sound;
// the codes ahead of the first marker belong to no segment. Output files are
// canonical 44-byte PCM WAV headers (16 kHz, mono, 8 bit) followed by the
// decoded samples.
//
// Everything here works on bytes in memory: no files, no console, no
// signals, so that every front end links the same format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// ---------------------------------------------------------------------------
// File names

// The bank every front end reads, and the one file pcmconvert writes of it.
inline constexpr const char* kBankName = "SNDBANK1.DAT";
inline constexpr const char* kConvertName = "Vorlaken_PCM.wav";

// ---------------------------------------------------------------------------
// Sample codes

inline constexpr int kEndMarker = 0xFF;
inline constexpr int kMarkerGapSize = 12;

// Maps a sample code to an unsigned 8-bit PCM sample (128 is silence). Codes
// below 0x80 lie at or below silence, by their distance from it; codes from
// 0x80 up are already in unsigned form. The end marker decodes to itself, and
// is the only byte that does.
[[nodiscard]] constexpr int DecodeSample(int code) { return code < 0x80 ? 0x80 - code : code; }

// The code that stores an unsigned 8-bit sample, for a sample that can be
// stored (1 to 254): 0 has no code, and 255's would be the end marker.
[[nodiscard]] constexpr int EncodeSample(int sample) {
  return sample < 0x80 ? 0x80 - sample : sample;
}

// The nearest sample that can be stored.
[[nodiscard]] constexpr int StorableSample(int sample) {
  return sample < 1 ? 1 : (sample > 254 ? 254 : sample);
}

inline constexpr int kSilence = 0x80;

// StorableSample for a run of samples, into out (samples.size() bytes).
void StorableSamples(std::span<const std::uint8_t> samples, std::uint8_t* out);

// A sound cut to fit its segment ends in a fade to silence over its last
// kFadeSamples (10 ms at the bank's rate), or over all of it where it is
// shorter: sample i of the n faded keeps (n - 1 - i) / n of its distance
// from the middle, rounded half away from it, so that the last is silent.
// FadeOut fades the part of such a sound that piece holds; pieces come in
// any size.
inline constexpr std::uint64_t kFadeSamples = 160;
struct FadePlace {
  std::uint64_t at = 0;     // the sound's sample that piece[0] is
  std::uint64_t count = 0;  // the sound's samples, as cut
};
void FadeOut(std::span<std::uint8_t> piece, const FadePlace& place);

// Writes a new sound over the codes of one segment, in place: samples first,
// then silence to the segment's end (samples.size() <= codes.size()). A code
// whose sample the new sound keeps is kept, so that silence stored either
// way and any unchanged stretch stay byte for byte as they were; samples that
// cannot be stored are brought to the nearest that can. Never writes the end
// marker. Tells how many samples were brought into range and how many codes
// changed.
struct Replaced {
  std::size_t clamped = 0;
  std::size_t changed = 0;
};
[[nodiscard]] Replaced ReplaceCodes(std::span<std::uint8_t> codes,
                                    std::span<const std::uint8_t> samples);

// What codes that ReplaceCodes wrote decode to: the samples brought into
// range, then silence (out holds length bytes, samples.size() <= length).
void ReplacedSamples(std::span<const std::uint8_t> samples, std::size_t length, std::uint8_t* out);

// Decodes a run of sample codes, which holds no end marker, into samples
// (codes.size() bytes). The codes are left as they are.
void DecodeSamples(std::span<const std::uint8_t> codes, std::uint8_t* samples);

// Decodes codes into samples up to the first end marker, in one pass that
// finds the marker as it decodes. Returns how many codes came before the
// marker (codes.size() where there is none); those are the decoded samples.
// samples must have room for codes.size() bytes: the bytes past the decoded
// ones may be written too, and mean nothing.
[[nodiscard]] std::size_t DecodeToMarker(std::span<const std::uint8_t> codes,
                                         std::uint8_t* samples);

// How many codes come before the first end marker (codes.size() where there
// is none), for a run that is not decoded.
[[nodiscard]] inline std::size_t CodesBeforeMarker(std::span<const std::uint8_t> codes) {
  const void* marker = std::memchr(codes.data(), kEndMarker, codes.size());
  return marker ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(marker) - codes.data())
                : codes.size();
}

// Drops the gap bytes still owed (gapLeft, at most 12) from the front of
// block, whatever their values: a 0xFF inside a gap closes nothing. Returns
// how many bytes it dropped; gapLeft is what the next block still owes.
[[nodiscard]] std::size_t SkipMarkerGap(std::span<const std::uint8_t> block, int& gapLeft);

// ---------------------------------------------------------------------------
// Segmenting a stream
//
// The scan is one pass over the input in blocks of any size; a gap or a
// segment may straddle two blocks, so what the scan must remember between
// blocks lives in ScanState. The caller's handlers see, in input order:
//   onSegment()      the first byte after a marker's gap has been read: a
//                    segment begins (it may be empty). Not called for the
//                    leading run, nor when the input ends inside or right
//                    after a gap.
//   takeCodes(codes) the rest of the block, from a sample code of the current
//                    segment or leading run: the handler takes the codes up
//                    to the first end marker, or as many as it has room for
//                    (at least one where codes does not begin with a
//                    marker), and returns how many it took: what
//                    CodesBeforeMarker or DecodeToMarker returns. One segment
//                    may arrive in many pieces.
//   onMarker()       an end marker has been read; its gap follows.
// onSegment and onMarker return false, takeCodes kStopScan, to stop the scan.

inline constexpr std::size_t kStopScan = static_cast<std::size_t>(-1);

struct ScanState {
  int gapLeft = 0;              // gap bytes still to drop
  bool segmentPending = false;  // a gap has ended; the next byte begins a segment
};

template <typename OnSegment, typename TakeCodes, typename OnMarker>
[[nodiscard]] bool ScanBlock(std::span<const std::uint8_t> block, ScanState& state,
                             OnSegment&& onSegment, TakeCodes&& takeCodes, OnMarker&& onMarker) {
  while (!block.empty()) {
    if (state.gapLeft > 0) {
      block = block.subspan(SkipMarkerGap(block, state.gapLeft));
      continue;
    }
    if (state.segmentPending) {
      state.segmentPending = false;
      if (!onSegment()) return false;
    }
    if (block[0] == kEndMarker) {
      block = block.subspan(1);
      if (!onMarker()) return false;
      state.gapLeft = kMarkerGapSize;
      state.segmentPending = true;
      continue;
    }
    const std::size_t taken = takeCodes(block);
    if (taken == kStopScan) return false;
    block = block.subspan(taken);
  }
  return true;
}

// Where a scan is in the input. Every byte is a code taken, a marker or one
// of its gap's bytes, so counting them gives each segment's offset (the byte
// after its gap, where its first code is or would be) and its length. The
// scan's handlers call the three steps below as their events come.
struct SegmentCount {
  std::uint64_t position = 0;  // bytes of the input scanned so far
  std::uint64_t start = 0;     // the current segment's offset
  std::uint64_t samples = 0;   // its codes so far
  std::uint64_t leading = 0;   // codes ahead of the first marker
  long long segment = 0;       // the current segment, from 1; 0 in the leading run
  bool inSegment = false;
};

constexpr void CountSegment(SegmentCount& count) {
  ++count.segment;
  count.inSegment = true;
  count.start = count.position;
  count.samples = 0;
}

constexpr void CountCodes(SegmentCount& count, std::size_t taken) {
  count.position += taken;
  (count.inSegment ? count.samples : count.leading) += taken;
}

// Returns whether the marker ended a segment (rather than the leading run).
[[nodiscard]] constexpr bool CountMarker(SegmentCount& count) {
  count.position += 1 + kMarkerGapSize;
  const bool ended = count.inSegment;
  count.inSegment = false;
  return ended;
}

// A scan that keeps the count for its caller, so that every front end
// finds the same segments: each segment's number, offset and length, and a
// segment cut off by the end of the input ended there as a marker would end
// it.
struct SegmentScan {
  ScanState state;
  SegmentCount count;
};

// Scans the input's next block. onBegin(count) as a segment begins
// (count.segment its number, count.start its offset); takeCodes(count,
// codes) as ScanBlock's takeCodes, for a piece of the current segment's
// codes or of the leading run's (count.inSegment tells which), counted
// once it returns; onEnd(count) once a segment has ended, count.samples its
// length. Each returns as ScanBlock's handlers do.
template <typename OnBegin, typename TakeCodes, typename OnEnd>
[[nodiscard]] bool ScanSegmentBlock(std::span<const std::uint8_t> block, SegmentScan& scan,
                                    OnBegin&& onBegin, TakeCodes&& takeCodes, OnEnd&& onEnd) {
  SegmentCount& count = scan.count;
  return ScanBlock(
      block, scan.state,
      [&] {
        CountSegment(count);
        return onBegin(static_cast<const SegmentCount&>(count));
      },
      [&](std::span<const std::uint8_t> codes) {
        const std::size_t taken = takeCodes(static_cast<const SegmentCount&>(count), codes);
        if (taken != kStopScan) CountCodes(count, taken);
        return taken;
      },
      [&] { return !CountMarker(count) || onEnd(static_cast<const SegmentCount&>(count)); });
}

// The input has ended: a segment that it cut off ends here. Returns false
// where onEnd stopped the scan.
template <typename OnEnd>
[[nodiscard]] bool EndSegmentScan(SegmentScan& scan, OnEnd&& onEnd) {
  if (!scan.count.inSegment) return true;
  scan.count.inSegment = false;
  return onEnd(static_cast<const SegmentCount&>(scan.count));
}

// Handlers for a scan that looks only at where segments end.
[[nodiscard]] inline bool AnyBegin(const SegmentCount& /*count*/) { return true; }
[[nodiscard]] inline std::size_t CodesOnly(const SegmentCount& /*count*/,
                                           std::span<const std::uint8_t> codes) {
  return CodesBeforeMarker(codes);
}

// The read block of the programs and the browser edition: large enough that
// reading costs about what a plain copy does, small enough to stay in a
// core's cache. Too large for the stack of every platform and thread, so
// callers keep it in static storage.
inline constexpr std::size_t kScanBlockSize = std::size_t{256} * 1024;

// Buffers that the system copies file pages into or out of start on a page
// of their own: a copy that straddles pages takes the kernel about twice as
// long.
inline constexpr std::size_t kPageSize = 4096;

// ---------------------------------------------------------------------------
// WAV header

// The 44 header bytes in file order, each 0 to 254, then the terminator.
using WavHeaderTable = std::array<std::int32_t, 45>;

inline constexpr std::int32_t kHeaderTerminator = 255;
inline constexpr std::size_t kWavHeaderSize = 44;
inline constexpr std::size_t kRiffSizeOffset = 4;
inline constexpr std::size_t kDataSizeOffset = 40;

using WavHeaderBytes = std::array<std::uint8_t, kWavHeaderSize>;

// Bytes that follow the samples of a file: pcmextract ends each file with one
// zero byte, counted in the RIFF size but outside the data chunk.
enum class Trailer { kNone = 0, kZeroByte = 1 };

// Whether a file of sampleCount samples and its trailer still has a RIFF size
// that fits the header's 32-bit field (the data size, being smaller, does).
[[nodiscard]] constexpr bool WavSizesFit(std::uint64_t sampleCount, Trailer trailer) {
  constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFF;
  return sampleCount <= kMaxRiffSize - 36 - static_cast<std::uint64_t>(trailer);
}

// The length of a whole file: header, samples and trailer.
[[nodiscard]] constexpr std::uint64_t WavFileSize(std::uint64_t sampleCount, Trailer trailer) {
  return kWavHeaderSize + sampleCount + static_cast<std::uint64_t>(trailer);
}

// The header bytes as the table gives them, up to its terminator; bytes past
// an early terminator are zero.
[[nodiscard]] WavHeaderBytes TableHeader(const WavHeaderTable& table);

// The header of a finished file of sampleCount samples and its trailer: the
// table's bytes with the true sizes. The RIFF size counts everything after
// its own field (36 header bytes, the samples and the trailer), the data size
// the samples. The count must fit (WavSizesFit).
[[nodiscard]] WavHeaderBytes FinishedHeader(const WavHeaderTable& table, std::uint64_t sampleCount,
                                            Trailer trailer);
