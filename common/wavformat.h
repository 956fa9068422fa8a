// Sound bank sample stream and WAV output, shared by pcmextract and pcmconvert.
//
// A sound bank is a flat run of 8-bit sign-magnitude sample codes. The byte
// 0xFF ends a segment and is followed by a 12-byte gap that carries no sound;
// the codes ahead of the first marker belong to no segment. Output files are
// canonical 44-byte PCM WAV headers (16 kHz, mono, 8 bit) followed by the
// decoded samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "process.h"

// ---------------------------------------------------------------------------
// Sample codes

inline constexpr int kEndMarker = 0xFF;
inline constexpr int kMarkerGapSize = 12;

// Maps a sample code to an unsigned 8-bit PCM sample (128 is silence). Codes
// below 0x80 lie at or below silence, by their distance from it; codes from
// 0x80 up are already in unsigned form. The end marker decodes to itself, and
// is the only byte that does, so the caller may decode first and then compare.
[[nodiscard]] constexpr int DecodeSample(int code) { return code < 0x80 ? 0x80 - code : code; }

// Decodes a run of sample codes in place. The run holds no end marker.
void DecodeSamples(std::span<std::uint8_t> run);

// Drops the gap bytes still owed (gapLeft, at most 12) from the front of
// block, whatever their values: a 0xFF inside a gap closes nothing. Returns
// how many bytes it dropped; gapLeft is what the next block still owes.
[[nodiscard]] std::size_t SkipMarkerGap(std::span<const std::uint8_t> block, int& gapLeft);

// ---------------------------------------------------------------------------
// Segmenting a stream
//
// The scan is one pass over the input in fixed blocks; a gap or a segment may
// straddle two blocks, so what the scan must remember between blocks lives in
// ScanState. The caller's handlers see, in input order:
//   onSegment()      the first byte after a marker's gap has been read: a
//                    segment begins (it may be empty). Not called for the
//                    leading run, nor when the input ends inside or right
//                    after a gap.
//   onSamples(run)   decoded samples of the current segment or leading run;
//                    one segment may arrive as several runs.
//   onMarker()       an end marker has been read; its gap follows.
// Each handler returns false to stop the scan.

struct ScanState {
  int gapLeft = 0;              // gap bytes still to drop
  bool segmentPending = false;  // a gap has ended; the next byte begins a segment
};

template <typename OnSegment, typename OnSamples, typename OnMarker>
[[nodiscard]] bool ScanBlock(std::span<std::uint8_t> block, ScanState& state, OnSegment&& onSegment,
                             OnSamples&& onSamples, OnMarker&& onMarker) {
  while (!block.empty()) {
    if (state.gapLeft > 0) {
      block = block.subspan(SkipMarkerGap(block, state.gapLeft));
      continue;
    }
    if (state.segmentPending) {
      state.segmentPending = false;
      if (!onSegment()) return false;
    }
    const void* marker = std::memchr(block.data(), kEndMarker, block.size());
    const std::size_t runLength =
        marker ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(marker) - block.data())
               : block.size();
    if (runLength > 0) {
      const std::span<std::uint8_t> run = block.first(runLength);
      DecodeSamples(run);
      if (!onSamples(std::span<const std::uint8_t>(run))) return false;
    }
    block = block.subspan(runLength);
    if (marker) {
      block = block.subspan(1);
      if (!onMarker()) return false;
      state.gapLeft = kMarkerGapSize;
      state.segmentPending = true;
    }
  }
  return true;
}

enum class ScanEnd {
  kEndOfInput,   // every byte was read
  kReadFailed,   // a read failed for a reason other than the end of input
  kStopped,      // a handler returned false
  kInterrupted,  // a stop signal came (StopRequested)
};

// Large enough that reading costs about what a plain copy does. Too large
// for the stack of every platform and thread, so the caller keeps it in
// static storage.
inline constexpr std::size_t kScanBlockSize = std::size_t{256} * 1024;

// Reads input to its end, or until a read fails, a handler stops the scan or
// a stop signal comes, through block (kScanBlockSize bytes). A stop signal is
// noticed after each block, before the next read.
template <typename OnSegment, typename OnSamples, typename OnMarker>
[[nodiscard]] ScanEnd ScanStream(std::FILE* input, std::span<std::uint8_t> block,
                                 OnSegment&& onSegment, OnSamples&& onSamples,
                                 OnMarker&& onMarker) {
  ScanState state;
  for (;;) {
    const std::size_t length = std::fread(block.data(), 1, block.size(), input);
    // Bytes that came with a failed read are not trusted.
    if (std::ferror(input) != 0) return ScanEnd::kReadFailed;
    if (!ScanBlock(block.first(length), state, onSegment, onSamples, onMarker)) {
      return ScanEnd::kStopped;
    }
    if (StopRequested()) return ScanEnd::kInterrupted;
    if (length < block.size()) return ScanEnd::kEndOfInput;
  }
}

// ---------------------------------------------------------------------------
// WAV header

// The 44 header bytes in file order, each 0 to 254, then the terminator.
using WavHeaderTable = std::array<std::int32_t, 45>;

inline constexpr std::int32_t kHeaderTerminator = 255;
inline constexpr long kWavHeaderSize = 44;
inline constexpr long kRiffSizeOffset = 4;
inline constexpr long kDataSizeOffset = 40;

// Bytes that follow the samples of a file: pcmextract ends each file with one
// zero byte, counted in the RIFF size but outside the data chunk.
enum class Trailer { kNone = 0, kZeroByte = 1 };

// Writes the header table to a freshly created output. Returns false when a
// write failed.
[[nodiscard]] bool WriteWavHeader(std::FILE* output, const WavHeaderTable& table);

// Whether a file of sampleCount samples and its trailer still has a RIFF size
// that fits the header's 32-bit field (the data size, being smaller, does).
[[nodiscard]] constexpr bool WavSizesFit(std::uint64_t sampleCount, Trailer trailer) {
  constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFF;
  return sampleCount <= kMaxRiffSize - 36 - static_cast<std::uint64_t>(trailer);
}

// Called once the last sample is written: writes the trailer, then the RIFF
// size (everything after its own field: 36 header bytes, the samples and the
// trailer) and the data size. table is the one the header was written from.
// The count must fit (WavSizesFit). A field whose seek fails is reported with
// "Could not fix header" and left as it is when the output cannot seek at all;
// the samples are all there, so that is no failure. Returns false when a write
// or, on a file that can seek, a seek failed.
[[nodiscard]] bool FinishWavHeader(std::FILE* output, const WavHeaderTable& table,
                                   std::uint64_t sampleCount, Trailer trailer);
