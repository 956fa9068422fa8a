#include "wavread.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bankplan.h"
#include "wavformat.h"

namespace {

std::uint16_t Le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t Le32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagAdpcm = 2;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagAlaw = 6;
constexpr std::uint16_t kTagMulaw = 7;
constexpr std::uint16_t kTagImaAdpcm = 0x11;
constexpr std::uint16_t kTagMpeg = 0x50;
constexpr std::uint16_t kTagMp3 = 0x55;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The GUID that follows a subformat's tag in an extensible format.
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The resampler's widest ratios either way. It runs at its high quality,
// far past what 8-bit samples can show: flat within 0.01 dB to 7.3 kHz, half
// power at 7.6 kHz, its alias more than 130 dB down.
constexpr std::uint32_t kLowestRate = 63;  // 16,000 / 256, rounded up
constexpr std::uint32_t kHighestRate = kBankRate * 256;

// The samples are mixed and handed to the resampler this many frames at a
// time.
constexpr std::size_t kFramesAtOnce = 1024;

// The four characters of a chunk id, as in "fmt ", first in the lowest byte.
constexpr std::uint32_t ChunkId(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

struct ChunkHeader {
  std::uint32_t id = 0;
  std::uint32_t size = 0;
};

bool IsRiffWave(std::span<const std::uint8_t, kRiffHeaderSize> header) {
  return Le32(header.data()) == ChunkId("RIFF") && Le32(header.data() + 8) == ChunkId("WAVE");
}

ChunkHeader ReadChunkHeader(std::span<const std::uint8_t, kChunkHeaderSize> bytes) {
  return {Le32(bytes.data()), Le32(bytes.data() + 4)};
}

// Where the next chunk begins: a chunk of odd size is followed by a pad byte.
constexpr std::uint64_t NextChunk(std::uint64_t at, const ChunkHeader& chunk) {
  return at + kChunkHeaderSize + chunk.size + (chunk.size & 1);
}

// The nearest 8-bit sample to a sample in [-1, 1), full scale 1; beyond it,
// the extreme.
std::uint8_t NearestStep(double sample) {
  const double steps = std::floor(sample * 128.0 + 0.5);
  // Not a number is taken as silence.
  if (!(steps == steps)) return static_cast<std::uint8_t>(kSilence);
  return static_cast<std::uint8_t>(std::clamp(steps, -128.0, 127.0) + 128.0);
}

// The coding a format's samples are in: its tag, or an extensible format's.
std::uint16_t CodingOf(const WavFormat& format) {
  return format.tag == kTagExtensible ? format.subformat : format.tag;
}

// One channel's sample of a usable format, full scale 1. A float that is
// not a number or infinite is taken as silence, so that it spoils no sample
// but itself, resampled or not.
double SampleAt(const std::uint8_t* at, const WavFormat& format) {
  const std::uint16_t bits = format.bits;
  if (CodingOf(format) == kTagFloat) {
    double value = 0;
    if (bits == 32) {
      const std::uint32_t word = Le32(at);
      float single = 0;
      std::memcpy(&single, &word, sizeof single);
      value = single;
    } else {
      const std::uint64_t word = Le32(at) | static_cast<std::uint64_t>(Le32(at + 4)) << 32;
      std::memcpy(&value, &word, sizeof value);
    }
    return std::isfinite(value) ? value : 0.0;
  }
  switch (bits) {
    case 8:
      return (at[0] - 128) / 128.0;
    case 16:
      return static_cast<std::int16_t>(Le16(at)) / 32768.0;
    case 24: {
      const std::int32_t value = at[0] | at[1] << 8 | at[2] << 16;
      return (value >= 0x800000 ? value - 0x1000000 : value) / 8388608.0;
    }
    default:
      return static_cast<std::int32_t>(Le32(at)) / 2147483648.0;
  }
}

// The mean of a frame's channels.
double MonoAt(const std::uint8_t* frame, const WavFormat& format) {
  const std::size_t width = format.bits / 8U;
  double sum = 0;
  for (std::size_t channel = 0; channel < format.channels; ++channel) {
    sum += SampleAt(frame + channel * width, format);
  }
  return format.channels == 1 ? sum : sum / format.channels;
}

// xorshift64*, whose 53 top bits make a uniform double in [0, 1).
double Uniform(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
}

constexpr std::uint64_t kNoiseSeed = 0x9E3779B97F4A7C15ULL;

std::uint8_t BankSample(double sample, SoundReader& reader) {
  if (!reader.dither) return NearestStep(sample);
  const double steps = sample * 128.0;
  if (steps == std::floor(steps)) return NearestStep(sample);
  const double noise = Uniform(reader.noise) - Uniform(reader.noise);
  return NearestStep((steps + noise) / 128.0);
}

}  // namespace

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
    format.subformat = Le16(at + 24);
  }
  return true;
}

SoundFault JudgeFormat(const WavFormat& format) {
  const std::uint16_t coding = CodingOf(format);
  const bool depth = coding == kTagFloat ? format.bits == 32 || format.bits == 64
                                         : format.bits == 8 || format.bits == 16 ||
                                               format.bits == 24 || format.bits == 32;
  if (coding != kTagPcm && coding != kTagFloat) return SoundFault::kCoding;
  if (!depth) return SoundFault::kDepth;
  if (format.channels == 0) return SoundFault::kNoChannels;
  // A frame is every channel's sample, whole bytes each; what else a block
  // could hold is not known.
  if (format.blockAlign != format.channels * (format.bits / 8U) || format.channels > 64) {
    return SoundFault::kDepth;
  }
  if (format.rate < kLowestRate || format.rate > kHighestRate) return SoundFault::kRate;
  return SoundFault::kNone;
}

WalkStep BeginWav(WavLayout& layout, std::span<const std::uint8_t> start, std::uint64_t fileSize) {
  layout = {};
  layout.fileSize = fileSize;
  layout.next = kRiffHeaderSize;
  if (start.size() < kRiffHeaderSize || fileSize < kRiffHeaderSize) {
    return {true, SoundFault::kTooShort};
  }
  const std::span<const std::uint8_t, kRiffHeaderSize> header(start.data(), kRiffHeaderSize);
  if (Le32(header.data()) == ChunkId("RF64")) return {true, SoundFault::kRf64};
  if (!IsRiffWave(header)) return {true, SoundFault::kNotWav};
  return StepWav(layout, {});
}

WalkStep StepWav(WavLayout& layout, std::span<const std::uint8_t> bytes) {
  // The first call, from BeginWav, hands in nothing: it only asks.
  if (bytes.size() >= kChunkHeaderSize) {
    const ChunkHeader chunk =
        ReadChunkHeader(std::span<const std::uint8_t, kChunkHeaderSize>(bytes.data(), 8));
    if (chunk.id == ChunkId("fmt ") && !layout.haveFormat) {
      const std::span<const std::uint8_t> body = bytes.subspan(kChunkHeaderSize);
      if (!ReadFormat(body.first(std::min<std::size_t>(body.size(), chunk.size)), layout.format)) {
        return {true, SoundFault::kFormatCut};
      }
      layout.haveFormat = true;
    } else if (chunk.id == ChunkId("data") && !layout.haveData) {
      layout.haveData = true;
      layout.dataOffset = layout.next + kChunkHeaderSize;
      layout.dataSize = chunk.size;
    }
    layout.next = NextChunk(layout.next, chunk);
  }
  const bool more =
      !(layout.haveFormat && layout.haveData) && layout.next + kChunkHeaderSize <= layout.fileSize;
  if (more) return {};
  if (!layout.haveFormat) return {true, SoundFault::kNoFormat};
  if (!layout.haveData) return {true, SoundFault::kNoData};
  const SoundFault judged = JudgeFormat(layout.format);
  if (judged != SoundFault::kNone) return {true, judged};
  if (layout.dataOffset + layout.dataSize > layout.fileSize)
    return {true, SoundFault::kDataPastEnd};
  return {true, SoundFault::kNone};
}

std::size_t DescribeFault(std::span<char, kFaultTextSize> text, SoundFault fault,
                          const WavLayout& layout) {
  const WavFormat& format = layout.format;
  const auto put = [&](auto... arguments) {
    const int length = std::snprintf(text.data(), text.size(), arguments...);
    return static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(text.size()) - 1));
  };
  std::array<std::array<char, kGroupedSize>, 3> numbers{};
  std::size_t taken = 0;
  const auto grouped = [&](std::uint64_t value) {
    std::array<char, kGroupedSize>& into = numbers[taken++];
    (void)FormatGrouped(into, value);
    return into.data();
  };
  switch (fault) {
    case SoundFault::kNone:
      return put("%s", "");
    case SoundFault::kTooShort:
      return put("%s", "not a WAV file (too short)");
    case SoundFault::kNotWav:
      return put("%s", "not a WAV file (no RIFF/WAVE header)");
    case SoundFault::kRf64:
      return put("%s", "an RF64 file (the form of a WAV file past 4 GiB), which is not read");
    case SoundFault::kFormatCut:
      return put("%s", "a WAV file whose format chunk is cut short");
    case SoundFault::kNoFormat:
      return put("%s", "a WAV file without a format chunk");
    case SoundFault::kNoData:
      return put("%s", "a WAV file without a data chunk");
    case SoundFault::kDataPastEnd:
      return put("its data chunk claims %s bytes, but the file holds %s after its start",
                 grouped(layout.dataSize),
                 grouped(layout.fileSize - std::min(layout.fileSize, layout.dataOffset)));
    case SoundFault::kCoding:
      switch (CodingOf(format)) {
        case kTagAlaw:
          return put("%s", "A-law samples, which are not read");
        case kTagMulaw:
          return put("%s", "µ-law samples, which are not read");
        case kTagAdpcm:
        case kTagImaAdpcm:
          return put("%s", "ADPCM samples, which are not read");
        case kTagMpeg:
        case kTagMp3:
          return put("%s", "MPEG audio in a WAV file, which is not read");
        case 0:
          return put("%s", "a WAV file of an unknown extensible coding");
        default:
          return put("a WAV file of coding %u, neither PCM nor floating point", CodingOf(format));
      }
    case SoundFault::kDepth:
      if (format.blockAlign != format.channels * (format.bits / 8U) && format.bits % 8 == 0 &&
          format.channels <= 64) {
        return put("frames of %u bytes, where %u channels of %u bits take %u", format.blockAlign,
                   format.channels, format.bits, format.channels * (format.bits / 8U));
      }
      if (format.channels > 64) return put("%u channels, more than 64", format.channels);
      return put("%u-bit %s samples", format.bits,
                 CodingOf(format) == kTagFloat ? "floating-point" : "integer");
    case SoundFault::kNoChannels:
      return put("%s", "a WAV file of no channels");
    case SoundFault::kRate:
      return put("a rate of %s Hz, outside the %s to %s Hz that are brought to 16,000 Hz",
                 grouped(format.rate), grouped(kLowestRate), grouped(kHighestRate));
  }
  return put("%s", "");
}

std::uint64_t BankSamplesOf(const WavLayout& layout) {
  const WavFormat& format = layout.format;
  const std::uint64_t frames = layout.dataSize / format.blockAlign;
  if (format.rate == kBankRate) return frames;
  // No more frames than the file has bytes, which no disk takes to 2^50:
  // the product fits.
  return (frames * kBankRate + format.rate / 2) / format.rate;
}

std::uint64_t FramesForSamples(const WavFormat& format, std::uint64_t samples) {
  if (format.rate == kBankRate) return samples;
  // The largest frames with (frames * 16,000 + rate / 2) / rate <= samples,
  // that is frames * 16,000 + rate / 2 < (samples + 1) * rate.
  return ((samples + 1) * format.rate - format.rate / 2 - 1) / kBankRate;
}

std::uint64_t SamplesToFit(const WavLayout& layout, std::uint64_t length) {
  const std::uint64_t samples = BankSamplesOf(layout);
  const std::uint64_t apart = samples > length ? samples - length : length - samples;
  return apart * layout.format.rate < kBankRate ? length : samples;
}

bool BeginReading(SoundReader& reader, const WavLayout& layout, bool dither) {
  reader = {};
  reader.format = layout.format;
  reader.samples = BankSamplesOf(layout);
  reader.dither = dither;
  reader.noise = kNoiseSeed;
  if (layout.format.rate == kBankRate) return true;
  // Silence as long as one bank sample spans and a frame more, so that a
  // sound given a sample past its rounded length has it from the ring of
  // its last frame.
  reader.tailLeft = (layout.format.rate + kBankRate - 1) / kBankRate + 1;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  reader.resampler =
      soxr_create(layout.format.rate, kBankRate, 1, &error, &io, &quality, &runtime);
  return reader.resampler != nullptr;
}

const char* ResamplerFailure(const SoundReader& reader) {
  return reader.failure != nullptr ? reader.failure : "";
}

void EndReading(SoundReader& reader) {
  if (reader.resampler != nullptr) soxr_delete(reader.resampler);
  reader.resampler = nullptr;
}

SoundPiece ReadSamples(SoundReader& reader, std::span<const std::uint8_t> bytes, bool last,
                       std::span<std::uint8_t> out) {
  const WavFormat& format = reader.format;
  const std::size_t frameSize = format.blockAlign;
  SoundPiece piece;
  const auto room = [&] {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(out.size() - piece.written, reader.samples - reader.given));
  };
  const auto give = [&](std::uint8_t sample) {
    out[piece.written++] = sample;
    ++reader.given;
  };

  if (reader.resampler == nullptr) {
    const std::size_t frames = std::min(bytes.size() / frameSize, room());
    const std::uint8_t* in = bytes.data();
    const bool plainMono = CodingOf(format) == kTagPcm && format.channels == 1;
    if (plainMono && format.bits == 8) {
      // Unsigned 8-bit samples are on their steps already.
      std::copy_n(in, frames, out.data() + piece.written);
      piece.written += frames;
      reader.given += frames;
    } else if (plainMono && format.bits == 16 && !reader.dither) {
      // NearestStep's rounding in integers, the same for every value:
      // floor(v / 256 + 1/2), within the steps.
      for (std::size_t i = 0; i < frames; ++i) {
        const int steps = (static_cast<std::int16_t>(Le16(in + 2 * i)) + 128) >> 8;
        give(static_cast<std::uint8_t>(std::min(steps, 127) + 128));
      }
    } else {
      for (std::size_t i = 0; i < frames; ++i) {
        give(BankSample(MonoAt(in + i * frameSize, format), reader));
      }
    }
    piece.used = frames * frameSize;
    if (last && piece.used + frameSize > bytes.size()) piece.used = bytes.size();
    return piece;
  }

  std::array<float, kFramesAtOnce> in{};
  std::array<float, kFramesAtOnce> resampled{};
  if (reader.failure != nullptr) return piece;
  while (room() > 0) {
    const std::size_t frames = std::min((bytes.size() - piece.used) / frameSize, in.size());
    const bool atEnd = last && frames == 0;
    if (frames == 0 && !atEnd) break;
    // Within full scale before the resampler, so that a sample past it
    // rings no more than one at it.
    for (std::size_t i = 0; i < frames; ++i) {
      const double mono = MonoAt(bytes.data() + piece.used + i * frameSize, format);
      in[i] = static_cast<float>(std::clamp(mono, -1.0, 1.0));
    }
    std::size_t used = 0;
    std::size_t made = 0;
    bool flushed = false;
    const std::size_t wanted = std::min(resampled.size(), room());
    if (!atEnd) {
      reader.failure = soxr_process(reader.resampler, in.data(), frames, &used, resampled.data(),
                                    wanted, &made);
    } else if (reader.tailLeft > 0) {
      // After the last frame, its silence, then the resampler is asked for
      // what it holds.
      const auto silence = static_cast<std::size_t>(std::min<std::uint64_t>(reader.tailLeft, in.size()));
      std::fill_n(in.begin(), silence, 0.0F);
      reader.failure = soxr_process(reader.resampler, in.data(), silence, &used, resampled.data(),
                                    wanted, &made);
      // (Should it take none and give none, the silence is left out.)
      reader.tailLeft = used == 0 && made == 0 ? 0 : reader.tailLeft - used;
    } else {
      reader.failure =
          soxr_process(reader.resampler, nullptr, 0, nullptr, resampled.data(), wanted, &made);
      flushed = true;
    }
    if (reader.failure != nullptr) return piece;
    for (std::size_t i = 0; i < made; ++i) give(BankSample(resampled[i], reader));
    if (atEnd) {
      // Should it have given all it will short of the length, the rest is
      // silence.
      if (flushed && made == 0) {
        while (room() > 0) give(static_cast<std::uint8_t>(kSilence));
      }
      piece.used = bytes.size();
      continue;
    }
    piece.used += used * frameSize;
    if (used == 0 && made == 0) break;
  }
  return piece;
}
