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
constexpr std::uint16_t kTagGsm = 0x31;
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

ChunkHeader ReadChunkHeader(std::span<const std::uint8_t, kChunkHeaderSize> bytes) {
  return {Le32(bytes.data()), Le32(bytes.data() + 4)};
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

// The bytes each channel's sample takes in a frame: its container, which may
// be wider than its bits (20 in 3, 24 in 4), the bits then the container's
// highest, as the format has them.
unsigned SampleWidth(const WavFormat& format) { return format.blockAlign / format.channels; }

bool SameFormat(const WavFormat& a, const WavFormat& b) {
  return a.tag == b.tag && a.channels == b.channels && a.rate == b.rate &&
         a.blockAlign == b.blockAlign && a.bits == b.bits && a.subformat == b.subformat;
}

std::uint64_t Le64(const std::uint8_t* at) {
  return Le32(at) | static_cast<std::uint64_t>(Le32(at + 4)) << 32;
}

// Four characters a chunk's id is made of; anything else is no chunk.
bool IsChunkId(std::uint32_t id) {
  for (int shift = 0; shift < 32; shift += 8) {
    const auto c = static_cast<std::uint8_t>(id >> shift);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;  // as a stream's writer leaves it

// A chunk's id as the text of its four characters.
using ChunkName = std::array<char, 5>;
ChunkName NameOf(std::uint32_t id) {
  return {static_cast<char>(id), static_cast<char>(id >> 8), static_cast<char>(id >> 16),
          static_cast<char>(id >> 24), '\0'};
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
  switch (SampleWidth(format)) {
    case 1:
      return (at[0] - 128) / 128.0;
    case 2:
      return static_cast<std::int16_t>(Le16(at)) / 32768.0;
    case 3: {
      const std::int32_t value = at[0] | at[1] << 8 | at[2] << 16;
      return (value >= 0x800000 ? value - 0x1000000 : value) / 8388608.0;
    }
    default:
      return static_cast<std::int32_t>(Le32(at)) / 2147483648.0;
  }
}

// The mean of a frame's channels.
double MonoAt(const std::uint8_t* frame, const WavFormat& format) {
  const std::size_t width = SampleWidth(format);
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

WavFormat BankRateFloats(std::uint16_t channels) {
  WavFormat format;
  format.tag = kTagFloat;
  format.bits = 32;
  format.channels = channels;
  format.rate = kBankRate;
  format.blockAlign = static_cast<std::uint16_t>(4 * channels);
  return format;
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
    format.subformat = Le16(at + 24);
  }
  return true;
}

bool SoxDecodes(const WavFormat& format) {
  const std::uint16_t coding = CodingOf(format);
  return coding == kTagAlaw || coding == kTagMulaw || coding == kTagAdpcm || coding == kTagImaAdpcm;
}

SoundFault JudgeFormat(const WavFormat& format) {
  const std::uint16_t coding = CodingOf(format);
  if (coding != kTagPcm && coding != kTagFloat) return SoundFault::kCoding;
  if (format.channels == 0) return SoundFault::kNoChannels;
  // Each channel's sample in a container of whole bytes that holds its bits.
  const unsigned width = SampleWidth(format);
  const bool fits =
      coding == kTagFloat
          ? (format.bits == 32 && width == 4) || (format.bits == 64 && width == 8)
          : format.bits >= 1 && format.bits <= 32 && width >= (format.bits + 7U) / 8 && width <= 4;
  if (!fits || format.blockAlign % format.channels != 0) return SoundFault::kDepth;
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
  const std::uint32_t form = Le32(start.data());
  // Wave64 begins with the GUID of its "riff": the name in lower case, then
  // 0x11CF912E.
  if (form == ChunkId("riff") && Le32(start.data() + 4) == 0x11CF912EU) {
    return {true, SoundFault::kWave64};
  }
  layout.rf64 = form == ChunkId("RF64") || form == ChunkId("BW64");
  if (!(form == ChunkId("RIFF") || layout.rf64) || Le32(start.data() + 8) != ChunkId("WAVE")) {
    return {true, SoundFault::kNotWav};
  }
  return StepWav(layout, {});
}

WalkStep StepWav(WavLayout& layout, std::span<const std::uint8_t> bytes) {
  std::uint64_t at = layout.next;
  // After a chunk of odd size, `next` is its pad byte. A writer that left the
  // pad out put the next chunk's header there: four characters of an id
  // where a pad (mostly zero) is no character, and none one byte on.
  if (layout.padded) {
    const bool padless = bytes.size() >= kChunkHeaderSize + 1 && IsChunkId(Le32(bytes.data())) &&
                         !IsChunkId(Le32(bytes.data() + 1));
    if (!padless) {
      at += 1;
      if (!bytes.empty()) bytes = bytes.subspan(1);
    }
    layout.padded = false;
  }
  // The first call, from BeginWav, hands in nothing: it only asks.
  if (bytes.size() >= kChunkHeaderSize) {
    const ChunkHeader chunk =
        ReadChunkHeader(std::span<const std::uint8_t, kChunkHeaderSize>(bytes.data(), 8));
    const std::uint64_t held = layout.fileSize - std::min(layout.fileSize, at + kChunkHeaderSize);
    const std::span<const std::uint8_t> body =
        bytes.subspan(kChunkHeaderSize).first(std::min<std::size_t>(bytes.size() - 8, chunk.size));
    std::uint64_t size = chunk.size;
    // After an empty data chunk, what follows must be chunks that tile the
    // file exactly; anything else may be the sound of a stream whose size
    // was never written, whatever its bytes look like.
    const bool afterEmpty = layout.haveData && layout.dataSize == 0;
    if (!IsChunkId(chunk.id)) {
      // Bytes that are no chunk end the walk.
      if (afterEmpty) return {true, SoundFault::kEmptyThenMore};
      size = held;
    } else if (layout.haveData && chunk.id != ChunkId("data") && size > held) {
      // A chunk after the sound that claims more than the file holds: a cut,
      // or sound bytes that happen to read as a chunk's header.
      if (afterEmpty) return {true, SoundFault::kEmptyThenMore};
      layout.cutId = chunk.id;
      layout.cutClaimed = chunk.size;
      layout.cutAt = at + kChunkHeaderSize;
      return {true, SoundFault::kAfterDataCut};
    } else if (chunk.id == ChunkId("fact") && body.size() >= 4) {
      layout.factFrames = Le32(body.data());
    } else if (chunk.id == ChunkId("ds64") && layout.rf64 && body.size() >= 16) {
      layout.rf64DataSize = Le64(body.data() + 8);
      layout.haveDs64 = true;
    } else if (chunk.id == ChunkId("fmt ")) {
      WavFormat format;
      if (!ReadFormat(body, format)) return {true, SoundFault::kFormatCut};
      if (!layout.haveFormat) {
        layout.format = format;
        layout.haveFormat = true;
      } else if (!SameFormat(format, layout.format)) {
        return {true, SoundFault::kTwoFormats};
      }
    } else if (chunk.id == ChunkId("data")) {
      if (layout.haveData) return {true, SoundFault::kTwoData};
      if (layout.rf64 && chunk.size == kUnknownSize && !layout.haveDs64) {
        return {true, SoundFault::kNoDs64};
      }
      layout.haveData = true;
      layout.dataOffset = at + kChunkHeaderSize;
      if (layout.rf64 && chunk.size == kUnknownSize) size = layout.rf64DataSize;
      layout.dataClaimed = size;
      // A stream's writer leaves the size unknown, or a file is cut short:
      // its sound is read to the file's end.
      layout.pastEnd = size > held || (!layout.rf64 && chunk.size == kUnknownSize);
      layout.dataSize = layout.pastEnd ? held : size;
      size = layout.dataSize;
    }
    // A chunk that runs past the file's end before the sound is found.
    if (size > held && !layout.haveData) {
      layout.cutId = chunk.id;
      layout.cutClaimed = chunk.size;
      layout.cutAt = at + kChunkHeaderSize;
      return {true, SoundFault::kCutShort};
    }
    layout.next = at + kChunkHeaderSize + size;
    layout.padded = (size & 1) != 0;
  } else {
    layout.next = at;
  }
  const std::uint64_t header = layout.next + (layout.padded ? 1 : 0);
  if (header + kChunkHeaderSize <= layout.fileSize) return {};
  // Bytes left at the end that cannot hold a chunk's header: after an empty
  // data chunk, more than the pad byte that follows an odd one.
  if (layout.haveData && layout.dataSize == 0 && !layout.pastEnd && layout.fileSize > header + 1 &&
      header == layout.dataOffset) {
    return {true, SoundFault::kEmptyThenMore};
  }
  if (!layout.haveFormat) return {true, SoundFault::kNoFormat};
  if (!layout.haveData) return {true, SoundFault::kNoData};
  return {true, JudgeFormat(layout.format)};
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
    case SoundFault::kWave64:
      return put("%s", "a Wave64 file, which is not read");
    case SoundFault::kFormatCut:
      return put("%s", "a WAV file whose format chunk is cut short");
    case SoundFault::kNoFormat:
      return put("%s", "a WAV file without a format chunk");
    case SoundFault::kNoData:
      return put("%s", "a WAV file without a data chunk");
    case SoundFault::kCutShort: {
      const ChunkName id = NameOf(layout.cutId);
      return put(
          "a WAV file cut short: its \"%s\" chunk claims %s bytes, and the file holds %s "
          "after its start",
          id.data(), grouped(layout.cutClaimed),
          grouped(layout.fileSize - std::min(layout.fileSize, layout.cutAt)));
    }
    case SoundFault::kTwoData:
      return put("%s",
                 "a WAV file of two data chunks, which is ambiguous (either may be its "
                 "sound); keep one");
    case SoundFault::kTwoFormats:
      return put("%s",
                 "a WAV file of two format chunks that differ, which is ambiguous (either "
                 "may hold); keep one");
    case SoundFault::kAfterDataCut: {
      const ChunkName id = NameOf(layout.cutId);
      return put(
          "a chunk after the data, \"%s\", that claims %s bytes where the file holds %s after "
          "its start, which is ambiguous (a file cut short, or more sound?)",
          id.data(), grouped(layout.cutClaimed),
          grouped(layout.fileSize - std::min(layout.fileSize, layout.cutAt)));
    }
    case SoundFault::kNoDs64:
      return put("%s",
                 "an RF64 file whose data size is in no ds64 chunk ahead of its data, so its "
                 "sound's length is unknown");
    case SoundFault::kEmptyThenMore:
      return put(
          "an empty data chunk followed by %s bytes that are no chunk, which is ambiguous "
          "(an empty sound, or a stream whose size was never written?)",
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
        case kTagGsm:
          return put("%s", "GSM 6.10 samples, which are not read");
        case 0:
          return put("%s", "a WAV file of an unknown extensible coding");
        default:
          return put("a WAV file of coding %u, neither PCM nor floating point", CodingOf(format));
      }
    case SoundFault::kDepth: {
      const bool isFloat = CodingOf(format) == kTagFloat;
      const bool bitsKnown =
          isFloat ? format.bits == 32 || format.bits == 64 : format.bits >= 1 && format.bits <= 32;
      if (!bitsKnown) {
        return put("%u-bit %s samples", format.bits, isFloat ? "floating-point" : "integer");
      }
      const unsigned width = isFloat ? format.bits / 8U : (format.bits + 7U) / 8;
      return put("frames of %u byte%s, where %u channel%s of %u bits take%s %u", format.blockAlign,
                 format.blockAlign == 1 ? "" : "s", format.channels,
                 format.channels == 1 ? "" : "s", format.bits, format.channels == 1 ? "s" : "",
                 format.channels * width);
    }
    case SoundFault::kNoChannels:
      return put("%s", "a WAV file of no channels");
    case SoundFault::kRate:
      return put("a rate of %s Hz, outside the %s to %s Hz that are brought to 16,000 Hz",
                 grouped(format.rate), grouped(kLowestRate), grouped(kHighestRate));
  }
  return put("%s", "");
}

std::size_t DescribePastEnd(std::span<char, kFaultTextSize> text, const WavLayout& layout) {
  text[0] = '\0';
  if (!layout.pastEnd) return 0;
  std::array<char, kGroupedSize> claimed{};
  std::array<char, kGroupedSize> held{};
  (void)FormatGrouped(claimed, layout.dataClaimed);
  (void)FormatGrouped(held, layout.dataSize);
  const bool unknown = !layout.rf64 && layout.dataClaimed == kUnknownSize;
  const int length = std::snprintf(
      text.data(), text.size(),
      "its data chunk claims %s bytes%s, and the file holds %s after its start: read to the "
      "file's end",
      claimed.data(), unknown ? " (a stream's unknown size)" : "", held.data());
  return static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(text.size()) - 1));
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
  reader.resampler = soxr_create(layout.format.rate, kBankRate, 1, &error, &io, &quality, &runtime);
  return reader.resampler != nullptr;
}

const char* ResamplerFailure(const SoundReader& reader) {
  return reader.failure != nullptr ? reader.failure : "";
}

void EndReading(SoundReader& reader) {
  if (reader.resampler != nullptr) soxr_delete(reader.resampler);
  reader.resampler = nullptr;
}

void ShareResamplerTables(std::span<const std::uint32_t> rates) {
  // One sample through a resampler of each rate, to its end: the tables are
  // made and grown to that rate's sizes, and only ever read after that.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  for (const std::uint32_t rate : rates) {
    if (rate == kBankRate) continue;
    soxr_error_t error = nullptr;
    soxr* const resampler = soxr_create(rate, kBankRate, 1, &error, &io, &quality, &runtime);
    if (resampler == nullptr) continue;
    const float sample = 0;
    std::array<float, 8> out{};
    std::size_t made = 0;
    (void)soxr_process(resampler, &sample, 1, nullptr, out.data(), out.size(), &made);
    (void)soxr_process(resampler, nullptr, 0, nullptr, out.data(), out.size(), &made);
    soxr_delete(resampler);
  }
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
    if (plainMono && frameSize == 1) {
      // Unsigned 8-bit samples are on their steps already.
      std::copy_n(in, frames, out.data() + piece.written);
      piece.written += frames;
      reader.given += frames;
    } else if (plainMono && frameSize == 2 && !reader.dither) {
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
      reader.failure =
          soxr_process(reader.resampler, in.data(), frames, &used, resampled.data(), wanted, &made);
    } else if (reader.tailLeft > 0) {
      // After the last frame, its silence, then the resampler is asked for
      // what it holds.
      const auto silence =
          static_cast<std::size_t>(std::min<std::uint64_t>(reader.tailLeft, in.size()));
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
