#include "wavformat.h"

#include <algorithm>

// Written as a select rather than a table lookup so that the compiler
// vectorises it. On x86-64 Linux a second, AVX2 version is built as well and
// chosen at load time where the processor has it; the default build still
// runs on every x86-64.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void DecodeSamples(std::span<std::uint8_t> run) {
  for (std::uint8_t& byte : run) {
    const std::uint8_t code = byte;
    byte = code >= 0x80 ? code : static_cast<std::uint8_t>(0x80 - code);
  }
}

std::size_t SkipMarkerGap(std::span<const std::uint8_t> block, int& gapLeft) {
  const std::size_t dropped = std::min(block.size(), static_cast<std::size_t>(gapLeft));
  gapLeft -= static_cast<int>(dropped);
  return dropped;
}

bool WriteWavHeader(std::FILE* output, const WavHeaderTable& table) {
  for (const std::int32_t entry : table) {
    if (entry == kHeaderTerminator) break;
    if (std::fputc(entry, output) == EOF) return false;
  }
  return true;
}

namespace {

// Writes value as four bytes, lowest first, at offset. Returns false when a
// write failed; a failed seek is reported, and leaves the field as it was.
bool PatchField(std::FILE* output, long offset, std::uint32_t value) {
  // A seek flushes the stream, and a flush that fails there would pass for a
  // failed seek; flushing first keeps a lost write a write failure.
  if (std::fflush(output) != 0) return false;
  if (std::fseek(output, offset, SEEK_SET) != 0) {
    // An output that cannot seek, such as a pipe: the samples are all there.
    std::printf("Could not fix header\n");
    std::clearerr(output);
    return true;
  }
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::fputc(static_cast<int>((value >> shift) & 0xFF), output) == EOF) return false;
  }
  return true;
}

}  // namespace

bool FinishWavHeader(std::FILE* output, std::uint64_t sampleCount, Trailer trailer) {
  if (trailer == Trailer::kZeroByte && std::fputc(0, output) == EOF) return false;
  const auto riffSize =
      static_cast<std::uint32_t>(36 + sampleCount + static_cast<std::uint64_t>(trailer));
  return PatchField(output, kRiffSizeOffset, riffSize) &&
         PatchField(output, kDataSizeOffset, static_cast<std::uint32_t>(sampleCount));
}

std::FILE* CreateOutput(const char* name, std::span<char> buffer) {
  std::FILE* output = std::fopen(name, "wb");
  if (output != nullptr) std::setvbuf(output, buffer.data(), _IOFBF, buffer.size());
  return output;
}

bool WriteSamples(std::FILE* output, std::span<const std::uint8_t> samples) {
  return std::fwrite(samples.data(), 1, samples.size(), output) == samples.size();
}

void DiscardOutput(std::FILE* output, const char* name) {
  std::fclose(output);
  std::remove(name);
}

bool CompleteOutput(std::FILE* output, const char* name, std::uint64_t sampleCount,
                    Trailer trailer) {
  if (!FinishWavHeader(output, sampleCount, trailer)) {
    DiscardOutput(output, name);
    return false;
  }
  // A buffered write may fail only when it is flushed, and fclose can report
  // success after an earlier flush failed, so the error flag is checked too.
  const bool flushed = std::fflush(output) == 0 && !std::ferror(output);
  const bool closed = std::fclose(output) == 0;
  if (flushed && closed) return true;
  std::remove(name);
  return false;
}
