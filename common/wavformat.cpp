#include "wavformat.h"

#include <algorithm>
#include <cerrno>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

// Written as a select rather than a table lookup so that the compiler
// vectorises it. On x86-64 Linux, GCC builds a second, AVX2 version as well,
// chosen at load time where the processor has it; the default build still
// runs on every x86-64.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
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

void PutLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

enum class Patch { kWritten, kCannotSeek, kFailed };

// Writes bytes at offset from the start of the file. An output that cannot
// seek at all (a pipe, say) is reported and is no failure: every sample has
// gone out all the same. A file that can seek but failed to cannot be
// completed, so that is a failure like a lost write.
Patch WriteAt(std::FILE* output, long offset, std::span<const std::uint8_t> bytes) {
  // Whatever is buffered goes first, so that a lost write stays a write
  // failure and is not taken for a failed seek.
  if (std::fflush(output) != 0) return Patch::kFailed;
  errno = 0;
#if defined(__unix__) || defined(__APPLE__)
  // One system call instead of a seek and a write: the file is closed next,
  // so the stream's position need not move.
  const ssize_t written = pwrite(fileno(output), bytes.data(), bytes.size(), offset);
  if (written == static_cast<ssize_t>(bytes.size())) return Patch::kWritten;
  if (written >= 0 || errno != ESPIPE) return Patch::kFailed;
#else
  if (std::fseek(output, offset, SEEK_SET) == 0) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
    return written ? Patch::kWritten : Patch::kFailed;
  }
  if (errno != ESPIPE) return Patch::kFailed;
#endif
  Say("Could not fix header\n");
  std::clearerr(output);
  return Patch::kCannotSeek;
}

}  // namespace

bool FinishWavHeader(std::FILE* output, const WavHeaderTable& table, std::uint64_t sampleCount,
                     Trailer trailer) {
  if (trailer == Trailer::kZeroByte && std::fputc(0, output) == EOF) return false;

  // Both size fields and the table bytes between them, so that a single write
  // finishes the header.
  std::array<std::uint8_t, kWavHeaderSize - kRiffSizeOffset> fields{};
  PutLe32(fields.data(),
          static_cast<std::uint32_t>(36 + sampleCount + static_cast<std::uint64_t>(trailer)));
  for (std::size_t i = 4; i < kDataSizeOffset - kRiffSizeOffset; ++i) {
    fields[i] = static_cast<std::uint8_t>(table[kRiffSizeOffset + i]);
  }
  const std::span<std::uint8_t, 4> dataSize(fields.data() + (kDataSizeOffset - kRiffSizeOffset), 4);
  PutLe32(dataSize.data(), static_cast<std::uint32_t>(sampleCount));

  switch (WriteAt(output, kRiffSizeOffset, fields)) {
    case Patch::kWritten:
      return true;
    case Patch::kFailed:
      return false;
    case Patch::kCannotSeek:
      break;
  }
  // The data size is still tried on its own.
  return WriteAt(output, kDataSizeOffset, dataSize) != Patch::kFailed;
}
