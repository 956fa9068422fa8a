// The browser edition's side of the format: a thin layer of C functions over
// the decoding, scanning and header code that the programs run, for
// pcmtools.js. Every buffer is static and of fixed size, so the module's
// memory stays the same whatever the bank's size; the page hands in the
// bank a block at a time and reads results out of these buffers.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pcmextract.h"
#include "pcmweb.h"
#include "wavformat.h"

namespace {

std::uint8_t block[kScanBlockSize];  // input bytes, handed in by the page
std::array<std::uint8_t, kScanBlockSize> output;  // decoded samples, or a header

// The segments that ended in the last block scanned: where their codes begin
// in the input and how many there are. A marker and its gap take 13 bytes,
// which bounds how many can end in one block.
constexpr std::size_t kMaxEnded = kScanBlockSize / (kMarkerGapSize + 1) + 2;
double endedStart[kMaxEnded];
double endedSamples[kMaxEnded];

struct Scan {
  ScanState state;
  bool inSegment = false;
  bool started = false;  // the current segment's first code has been seen
  double start = 0;
  double samples = 0;
  double leading = 0;  // codes ahead of the first marker
  std::size_t ended = 0;
};
Scan scan;

std::array<char, kFileNameSize> fileName{};

void EndSegment() {
  endedStart[scan.ended] = scan.start;
  endedSamples[scan.ended] = scan.samples;
  ++scan.ended;
  scan.inSegment = false;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint8_t* pcm_block() { return block; }
EMSCRIPTEN_KEEPALIVE std::size_t pcm_block_size() { return sizeof block; }
EMSCRIPTEN_KEEPALIVE std::uint8_t* pcm_output() { return output.data(); }
EMSCRIPTEN_KEEPALIVE double* pcm_ended_starts() { return endedStart; }
EMSCRIPTEN_KEEPALIVE double* pcm_ended_samples() { return endedSamples; }

EMSCRIPTEN_KEEPALIVE void pcm_scan_begin() { scan = {}; }

// Scans the first length bytes of the block, which lie at offset in the
// input, as the programs' scan does. Returns how many segments ended in them.
EMSCRIPTEN_KEEPALIVE std::size_t pcm_scan(std::size_t length, double offset) {
  scan.ended = 0;
  const std::span<const std::uint8_t> bytes(block, length);
  (void)ScanBlock(
      bytes, scan.state,
      [] {
        scan.inSegment = true;
        scan.started = false;
        scan.start = 0;
        scan.samples = 0;
        return true;
      },
      [&](std::span<const std::uint8_t> codes) {
        const std::size_t taken = CodesBeforeMarker(codes);
        const auto count = static_cast<double>(taken);
        if (!scan.inSegment) {
          scan.leading += count;
          return taken;
        }
        if (!scan.started) {
          scan.started = true;
          scan.start = offset + static_cast<double>(codes.data() - bytes.data());
        }
        scan.samples += count;
        return taken;
      },
      [] {
        if (scan.inSegment) EndSegment();
        return true;
      });
  return scan.ended;
}

// Called after the last block: a segment that the end of input cut off ends
// there, as in pcmextract. Returns how many segments ended (0 or 1).
EMSCRIPTEN_KEEPALIVE std::size_t pcm_scan_end() {
  scan.ended = 0;
  if (scan.inSegment) EndSegment();
  return scan.ended;
}

EMSCRIPTEN_KEEPALIVE double pcm_leading_samples() { return scan.leading; }

// Decodes the first length bytes of the block, which hold no end marker,
// into the output buffer.
EMSCRIPTEN_KEEPALIVE void pcm_decode(std::size_t length) {
  DecodeSamples(std::span<const std::uint8_t>(block, length), output.data());
}

EMSCRIPTEN_KEEPALIVE int pcm_is_listed(double segment) {
  return IsSkippedSegment(static_cast<long long>(segment)) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* pcm_file_name(double number) {
  FormatFileName(fileName, static_cast<long long>(number));
  return fileName.data();
}

// The header of pcmextract's file of sampleCount samples, in the output
// buffer. Returns 0 where the sizes would not fit its fields.
EMSCRIPTEN_KEEPALIVE int pcm_extract_header(double sampleCount) {
  return PutFinishedHeader(WavHeaderTemplate, sampleCount, Trailer::kZeroByte);
}

}  // extern "C"

int PutFinishedHeader(const WavHeaderTable& table, double sampleCount, Trailer trailer) {
  const auto count = static_cast<std::uint64_t>(sampleCount);
  if (!WavSizesFit(count, trailer)) return 0;
  const WavHeaderBytes header = FinishedHeader(table, count, trailer);
  std::copy(header.begin(), header.end(), output.begin());
  return 1;
}
