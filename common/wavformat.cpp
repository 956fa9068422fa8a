#include "wavformat.h"

#include <algorithm>

// Written as a select rather than a table lookup so that the compiler
// vectorises it. On x86-64 Linux, GCC builds a second, AVX2 version as well,
// chosen at load time where the processor has it; the default build still
// runs on every x86-64.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void DecodeSamples(std::span<const std::uint8_t> codes, std::uint8_t* samples) {
  const std::uint8_t* code = codes.data();
  const std::size_t count = codes.size();
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = code[i] >= 0x80 ? code[i] : static_cast<std::uint8_t>(0x80 - code[i]);
  }
}

std::size_t SkipMarkerGap(std::span<const std::uint8_t> block, int& gapLeft) {
  const std::size_t dropped = std::min(block.size(), static_cast<std::size_t>(gapLeft));
  gapLeft -= static_cast<int>(dropped);
  return dropped;
}

WavHeaderBytes TableHeader(const WavHeaderTable& table) {
  WavHeaderBytes header{};
  for (std::size_t i = 0; i < header.size() && table[i] != kHeaderTerminator; ++i) {
    header[i] = static_cast<std::uint8_t>(table[i]);
  }
  return header;
}

namespace {

void PutLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void SetWavSizes(WavHeaderBytes& header, std::uint64_t sampleCount, Trailer trailer) {
  PutLe32(header.data() + kRiffSizeOffset,
          static_cast<std::uint32_t>(WavFileSize(sampleCount, trailer) - 8));
  PutLe32(header.data() + kDataSizeOffset, static_cast<std::uint32_t>(sampleCount));
}

WavHeaderBytes FinishedHeader(const WavHeaderTable& table, std::uint64_t sampleCount,
                              Trailer trailer) {
  WavHeaderBytes header = TableHeader(table);
  SetWavSizes(header, sampleCount, trailer);
  return header;
}
