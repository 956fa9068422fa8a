#include "wavread.h"

#include <algorithm>

namespace {

std::uint16_t Le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t Le32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The GUID that follows a subformat's tag in an extensible format.
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

bool IsRiffWave(std::span<const std::uint8_t, kRiffHeaderSize> header) {
  return Le32(header.data()) == ChunkId("RIFF") && Le32(header.data() + 8) == ChunkId("WAVE");
}

ChunkHeader ReadChunkHeader(std::span<const std::uint8_t, kChunkHeaderSize> bytes) {
  return {Le32(bytes.data()), Le32(bytes.data() + 4)};
}

bool ReadFormat(std::span<const std::uint8_t> body, WavFormat& format) {
  if (body.size() < 16) return false;
  const std::uint8_t* at = body.data();
  format = {};
  format.tag = Le16(at);
  format.channels = Le16(at + 2);
  format.rate = Le32(at + 4);
  format.blockAlign = Le16(at + 12);
  format.bits = Le16(at + 14);
  // The extension: its size, valid bits, channel mask, then the subformat.
  if (format.tag == kTagExtensible && body.size() >= 40 &&
      std::equal(std::begin(kGuidTail), std::end(kGuidTail), at + 26)) {
    const std::uint16_t subformat = Le16(at + 24);
    format.pcmSubformat = subformat == kTagPcm;
    format.floatSubformat = subformat == kTagFloat;
  }
  return true;
}

FormatVerdict JudgeFormat(const WavFormat& format) {
  const bool pcm = format.tag == kTagPcm || (format.tag == kTagExtensible && format.pcmSubformat);
  if (format.tag == kTagFloat || (format.tag == kTagExtensible && format.floatSubformat)) {
    return FormatVerdict::kFloat;
  }
  if (!pcm) return FormatVerdict::kNotPcm;
  if ((format.bits != 8 && format.bits != 16) ||
      format.blockAlign != format.channels * (format.bits / 8)) {
    return FormatVerdict::kDepth;
  }
  if (format.channels != 1) return FormatVerdict::kChannels;
  if (format.rate != kBankRate) return FormatVerdict::kRate;
  return FormatVerdict::kUsable;
}

void ToBankSamples(const WavFormat& format, std::span<const std::uint8_t> bytes,
                   std::uint8_t* samples) {
  if (format.bits != 16) {
    std::copy(bytes.begin(), bytes.end(), samples);
    return;
  }
  const std::size_t count = bytes.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const int wide = static_cast<std::int16_t>(Le16(bytes.data() + 2 * i));
    // Nearest, halves up: an 8-bit sample s widened to (s - 128) * 256
    // comes back as s.
    const int narrow = ((wide + 128) >> 8) + 128;
    samples[i] = static_cast<std::uint8_t>(std::clamp(narrow, 0, 255));
  }
}
