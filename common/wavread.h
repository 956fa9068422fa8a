// Reading a sound that is to go back into a bank: a RIFF/WAVE file of PCM at
// the bank's rate, one channel, 8-bit unsigned or 16-bit signed. The file is
// read by its chunks, whatever else it holds; the caller walks the file and
// hands in each chunk header and the format chunk's body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE"
inline constexpr std::size_t kChunkHeaderSize = 8;  // id, size
inline constexpr std::uint32_t kBankRate = 16000;

[[nodiscard]] bool IsRiffWave(std::span<const std::uint8_t, kRiffHeaderSize> header);

struct ChunkHeader {
  std::uint32_t id = 0;  // the four characters, first in the lowest byte
  std::uint32_t size = 0;
};

[[nodiscard]] ChunkHeader ReadChunkHeader(std::span<const std::uint8_t, kChunkHeaderSize> bytes);

// The four characters of a chunk id, as in "fmt ".
[[nodiscard]] constexpr std::uint32_t ChunkId(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

// Where the next chunk begins: a chunk of odd size is followed by a pad byte.
[[nodiscard]] constexpr std::uint64_t NextChunk(std::uint64_t at, const ChunkHeader& chunk) {
  return at + kChunkHeaderSize + chunk.size + (chunk.size & 1);
}

struct WavFormat {
  std::uint16_t tag = 0;  // 1 integer PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
  bool pcmSubformat = false;  // an extensible format's subformat is integer PCM
  bool floatSubformat = false;
};

// Reads a format chunk's body; false where it is too short to be one.
[[nodiscard]] bool ReadFormat(std::span<const std::uint8_t> body, WavFormat& format);

enum class FormatVerdict {
  kUsable,
  kNotPcm,    // a compressed or other coding
  kFloat,     // floating-point samples
  kDepth,     // integer PCM of a depth other than 8 or 16 bits
  kChannels,  // more than one channel
  kRate,      // another rate
};

[[nodiscard]] FormatVerdict JudgeFormat(const WavFormat& format);

// Bytes a sample takes in the data chunk: 1 or 2.
[[nodiscard]] constexpr std::size_t SampleBytes(const WavFormat& format) {
  return format.bits == 16 ? 2 : 1;
}

// Turns data chunk bytes of a usable format, whole samples, into unsigned
// 8-bit samples (bytes.size() / SampleBytes of them). 16-bit samples are
// rounded to the nearest 8-bit one, so that a file widened from 8 bits
// gives back its samples exactly.
void ToBankSamples(const WavFormat& format, std::span<const std::uint8_t> bytes,
                   std::uint8_t* samples);
