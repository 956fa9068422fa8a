// The sound reader: formats judged, chunks walked, samples made.
#include "wavread.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bankplan.h"
#include "bankwrite.h"
#include "sound_pieces.h"
#include "wavformat.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FormatBody(int tag, int channels, std::uint32_t rate, int bits, int subformat = -1) {
  const int align = channels * bits / 8;
  Bytes body;
  const auto le = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) body.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  le(static_cast<std::uint64_t>(tag), 2), le(static_cast<std::uint64_t>(channels), 2), le(rate, 4);
  le(rate * static_cast<std::uint32_t>(align), 4), le(static_cast<std::uint64_t>(align), 2);
  le(static_cast<std::uint64_t>(bits), 2);
  if (subformat >= 0) {
    le(22, 2), le(static_cast<std::uint64_t>(bits), 2), le(4, 4),
        le(static_cast<std::uint64_t>(subformat), 2);
    for (const int byte :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
      body.push_back(static_cast<std::uint8_t>(byte));
    }
  }
  return body;
}

// A format chunk body with another block align.
Bytes Aligned(Bytes body, int align) {
  body[12] = static_cast<std::uint8_t>(align);
  body[13] = static_cast<std::uint8_t>(align >> 8);
  return body;
}

TEST(WavRead, JudgesEveryFormat) {
  struct Case {
    const char* what;
    Bytes body;
    SoundFault fault;
  };
  Bytes misaligned = FormatBody(1, 2, 16000, 16);
  misaligned[12] = 3;
  const Case cases[] = {
      // Samples in containers wider than their bits, and wider frames.
      {"20 bits in 3 bytes", Aligned(FormatBody(1, 1, 16000, 20), 3), SoundFault::kNone},
      {"12 bits in 2 bytes", Aligned(FormatBody(1, 1, 16000, 12), 2), SoundFault::kNone},
      {"24 bits in 4 bytes", Aligned(FormatBody(1, 2, 16000, 24), 8), SoundFault::kNone},
      {"16 bits in frames of 4 bytes", Aligned(FormatBody(1, 1, 16000, 16), 4), SoundFault::kNone},
      {"65 channels", FormatBody(1, 65, 16000, 16), SoundFault::kNone},
      {"16 bits in 5 bytes", Aligned(FormatBody(1, 1, 16000, 16), 5), SoundFault::kDepth},
      {"float in 8 bytes", Aligned(FormatBody(3, 1, 16000, 32), 8), SoundFault::kDepth},
      {"8-bit", FormatBody(1, 1, 16000, 8), SoundFault::kNone},
      {"16-bit", FormatBody(1, 1, 16000, 16), SoundFault::kNone},
      {"24-bit", FormatBody(1, 1, 16000, 24), SoundFault::kNone},
      {"32-bit", FormatBody(1, 1, 16000, 32), SoundFault::kNone},
      {"float", FormatBody(3, 1, 16000, 32), SoundFault::kNone},
      {"double", FormatBody(3, 1, 16000, 64), SoundFault::kNone},
      {"extensible PCM", FormatBody(0xFFFE, 1, 16000, 24, 1), SoundFault::kNone},
      {"extensible float", FormatBody(0xFFFE, 2, 16000, 32, 3), SoundFault::kNone},
      {"six channels at 44.1 kHz", FormatBody(1, 6, 44100, 16), SoundFault::kNone},
      {"63 Hz", FormatBody(1, 1, 63, 16), SoundFault::kNone},
      {"4,096,000 Hz", FormatBody(1, 1, 4096000, 16), SoundFault::kNone},
      {"A-law", FormatBody(6, 1, 16000, 8), SoundFault::kCoding},
      {"extensible A-law", FormatBody(0xFFFE, 1, 16000, 8, 6), SoundFault::kCoding},
      {"12-bit", FormatBody(1, 1, 16000, 12), SoundFault::kDepth},
      {"16-bit float", FormatBody(3, 1, 16000, 16), SoundFault::kDepth},
      {"a frame of 3 bytes for two 16-bit channels", misaligned, SoundFault::kDepth},
      {"no channels", FormatBody(1, 0, 16000, 16), SoundFault::kNoChannels},
      {"62 Hz", FormatBody(1, 1, 62, 16), SoundFault::kRate},
      {"4,096,001 Hz", FormatBody(1, 1, 4096001, 16), SoundFault::kRate},
  };
  for (const Case& c : cases) {
    WavFormat format;
    ASSERT_TRUE(ReadFormat(c.body, format)) << c.what;
    EXPECT_EQ(JudgeFormat(format), c.fault) << c.what;
  }
  WavFormat format;
  EXPECT_FALSE(ReadFormat(Bytes(15, 0), format));
}

void PutLe(Bytes& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutChunk(Bytes& file, const char* id, const Bytes& body) {
  file.insert(file.end(), id, id + 4);
  PutLe(file, body.size(), 4);
  file.insert(file.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) file.push_back(0);
}

// A WAV file: a chunk of other matter (of odd size, so padded) before the
// format, then the data.
Bytes WavFile(const Bytes& format, const Bytes& data) {
  Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  PutChunk(file, "LIST", Bytes(13, 'x'));
  PutChunk(file, "fmt ", format);
  PutChunk(file, "data", data);
  return file;
}

// Walks a file as the front ends do, reading where the walk asks.
WalkStep Walk(const Bytes& file, WavLayout& layout) {
  const auto at = [&](std::uint64_t offset) {
    const std::size_t from = std::min<std::size_t>(file.size(), offset);
    return std::span(file).subspan(from, std::min(kWalkBytes, file.size() - from));
  };
  WalkStep step = BeginWav(layout, at(0), file.size());
  while (!step.done) step = StepWav(layout, at(layout.next));
  return step;
}

// The bank samples a file gives, its data handed in `piece` bytes at a time
// (whole frames or not) and taken out `room` samples at a time.
Bytes BankSamples(const Bytes& file, bool dither = false, std::size_t piece = 1000,
                  std::size_t room = 4096) {
  WavLayout layout;
  const WalkStep step = Walk(file, layout);
  EXPECT_EQ(step.fault, SoundFault::kNone);
  if (step.fault != SoundFault::kNone) return {};
  const std::span data = std::span(file).subspan(layout.dataOffset, layout.dataSize);
  const Bytes out = ReadInPieces(layout, data, piece, room, dither,
                                 [](const char* what) { ADD_FAILURE() << what; });
  EXPECT_EQ(out.size(), BankSamplesOf(layout));
  return out;
}

// Every 8-bit sample, written as a format of `bits` and `channels` (each
// channel the same) with `tag`.
Bytes EverySample(int tag, int bits, int channels) {
  Bytes data;
  for (int sample = 0; sample <= 255; ++sample) {
    const double value = (sample - 128) / 128.0;
    for (int channel = 0; channel < channels; ++channel) {
      if (tag == 3 && bits == 32) {
        const auto single = static_cast<float>(value);
        std::uint32_t word = 0;
        std::memcpy(&word, &single, sizeof word);
        PutLe(data, word, 4);
      } else if (tag == 3) {
        std::uint64_t word = 0;
        std::memcpy(&word, &value, sizeof word);
        PutLe(data, word, 8);
      } else if (bits == 8) {
        data.push_back(static_cast<std::uint8_t>(sample));
      } else {
        const auto scaled = static_cast<std::int64_t>(std::ldexp(value, bits - 1));
        PutLe(data, static_cast<std::uint64_t>(scaled), bits / 8);
      }
    }
  }
  return data;
}

TEST(WavRead, EightBitStepsComeBackExactlyFromEveryFormat) {
  struct Case {
    const char* what;
    int tag, bits, channels, subformat;
  };
  const Case cases[] = {
      {"8-bit", 1, 8, 1, -1},
      {"16-bit", 1, 16, 1, -1},
      {"24-bit", 1, 24, 1, -1},
      {"32-bit", 1, 32, 1, -1},
      {"float", 3, 32, 1, -1},
      {"double", 3, 64, 1, -1},
      {"16-bit stereo", 1, 16, 2, -1},
      {"24-bit, three channels", 1, 24, 3, -1},
      {"extensible 24-bit", 0xFFFE, 24, 1, 1},
      {"extensible float, two channels", 0xFFFE, 32, 2, 3},
  };
  Bytes every(256);
  for (int sample = 0; sample <= 255; ++sample)
    every[static_cast<std::size_t>(sample)] = static_cast<std::uint8_t>(sample);
  for (const Case& c : cases) {
    const int coding = c.subformat >= 0 ? c.subformat : c.tag;
    const Bytes file = WavFile(FormatBody(c.tag, c.channels, 16000, c.bits, c.subformat),
                               EverySample(coding, c.bits, c.channels));
    EXPECT_EQ(BankSamples(file), every) << c.what;
    EXPECT_EQ(BankSamples(file, true, 7, 3), every) << c.what << ", dithered, in small pieces";
  }
}

TEST(WavRead, SamplesBetweenStepsGoToTheNearestHalvesUp) {
  Bytes data;
  for (const int value : {127, 128, 32767, -32768, -129, -128})
    PutLe(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2);
  // A float sample beyond full scale, and one that is not a number.
  EXPECT_EQ(BankSamples(WavFile(FormatBody(1, 1, 16000, 16), data)),
            (Bytes{128, 129, 255, 0, 127, 128}));
  Bytes floats;
  for (const std::uint32_t word : {0x40000000U, 0xC0000000U, 0x7FC00000U}) PutLe(floats, word, 4);
  EXPECT_EQ(BankSamples(WavFile(FormatBody(3, 1, 16000, 32), floats)), (Bytes{255, 0, 128}));

  // Every 16-bit value, alone and as two identical channels (read by the
  // general path): floor(v / 256 + 1/2), within the steps.
  Bytes mono;
  Bytes stereo;
  Bytes expected;
  for (int value = -32768; value <= 32767; ++value) {
    const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    PutLe(mono, word, 2);
    PutLe(stereo, word, 2);
    PutLe(stereo, word, 2);
    const int steps = static_cast<int>(std::floor(value / 256.0 + 0.5));
    expected.push_back(static_cast<std::uint8_t>(std::min(steps, 127) + 128));
  }
  EXPECT_EQ(BankSamples(WavFile(FormatBody(1, 1, 16000, 16), mono)), expected);
  EXPECT_EQ(BankSamples(WavFile(FormatBody(1, 2, 16000, 16), stereo)), expected);
}

// A sine of `frequency` Hz at `level` of full scale, 16-bit, at `rate`.
Bytes Sine(std::uint32_t rate, double frequency, double level, std::size_t frames,
           int channels = 1) {
  Bytes data;
  for (std::size_t i = 0; i < frames; ++i) {
    const double value =
        level * std::sin(2 * 3.141592653589793 * frequency * static_cast<double>(i) / rate);
    for (int channel = 0; channel < channels; ++channel) {
      PutLe(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767))),
            2);
    }
  }
  return data;
}

TEST(WavRead, OtherRatesAreResampledToTheBanksWhateverThePieces) {
  for (const std::uint32_t rate : {8000U, 22050U, 44100U, 48000U}) {
    const std::size_t frames = rate / 2 + 17;
    const Bytes file = WavFile(FormatBody(1, 2, rate, 16), Sine(rate, 440, 0.5, frames, 2));
    const Bytes whole = BankSamples(file, false, 1 << 20, 1 << 20);
    ASSERT_EQ(whole.size(), (frames * 16000 + rate / 2) / rate) << rate;
    // Within the 8-bit rounding of the sine itself, away from the ends.
    double error = 0;
    for (std::size_t i = 100; i + 100 < whole.size(); ++i) {
      const double expected =
          0.5 * std::sin(2 * 3.141592653589793 * 440 * static_cast<double>(i) / 16000.0);
      error = std::max(error, std::abs((whole[i] - 128) / 128.0 - expected) * 128);
    }
    EXPECT_LT(error, 0.6) << rate << " Hz: off by " << error << " steps";
    EXPECT_EQ(BankSamples(file, false, 333, 5), whole) << rate << " Hz, in small pieces";
  }
}

// A resampler that fails gives no samples from then on, silence included,
// and says why in its own words, as the front ends pass them on.
TEST(WavRead, AFailingResamplerGivesNothingAndSaysWhy) {
  const Bytes file = WavFile(FormatBody(1, 1, 44100, 16), Sine(44100, 440, 0.5, 4410));
  WavLayout layout;
  ASSERT_EQ(Walk(file, layout).fault, SoundFault::kNone);
  const std::span data = std::span(file).subspan(layout.dataOffset, layout.dataSize);
  SoundReader reader;
  ASSERT_TRUE(BeginReading(reader, layout, false));
  EXPECT_STREQ(ResamplerFailure(reader), "");
  // A failed state, as the resampler itself sets it: asked for output
  // with nowhere to put it.
  const float one = 0;
  ASSERT_NE(soxr_process(reader.resampler, &one, 1, nullptr, nullptr, 1, nullptr), nullptr);
  Bytes out(BankSamplesOf(layout), 0xAA);
  for (const bool last : {false, true}) {
    const SoundPiece piece = ReadSamples(reader, data, last, out);
    EXPECT_EQ(piece.written, 0U) << "last " << last;
    EXPECT_EQ(piece.used, 0U) << "last " << last;
  }
  EXPECT_EQ(reader.given, 0U);
  EXPECT_EQ(out, Bytes(out.size(), 0xAA));
  EXPECT_STREQ(ResamplerFailure(reader), "null output buffer pointer");
  EndReading(reader);

  std::array<char, kCannotSize> said{};
  (void)FormatCannot(said, FileDeed::kResample, "its words");
  EXPECT_STREQ(said.data(), "cannot resample it (its words)");
}

// A float that is not a number or infinite is silence, and one past full
// scale is full scale, before the resampler: each spoils no sample but its
// own, at the bank's rate or another.
TEST(WavRead, NonFiniteAndExcessiveFloatsAreTakenBeforeTheyRing) {
  const auto floats = [](std::uint32_t rate, std::size_t frames, float nan, float inf, float huge) {
    Bytes data;
    for (std::size_t i = 0; i < frames; ++i) {
      float value = static_cast<float>(0.25 * std::sin(static_cast<double>(i) * 0.05));
      if (i == frames / 3) value = nan;
      if (i == frames / 2) value = inf;
      if (i == 2 * frames / 3) value = huge;
      std::uint32_t word = 0;
      std::memcpy(&word, &value, sizeof word);
      PutLe(data, word, 4);
    }
    return WavFile(FormatBody(3, 1, rate, 32), data);
  };
  for (const std::uint32_t rate : {16000U, 44100U}) {
    const std::size_t frames = rate / 4;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Bytes odd = BankSamples(floats(rate, frames, nan, -inf, 1e6F));
    const Bytes plain = BankSamples(floats(rate, frames, 0.0F, 0.0F, 1.0F));
    EXPECT_EQ(odd, plain) << rate << " Hz";
  }
}

TEST(WavRead, DitherTurnsQuietRoundingIntoNoiseTheSameEveryTime) {
  // A sine at -40 dBFS: about a step and a half high, which rounding turns
  // into a staircase.
  const Bytes file = WavFile(FormatBody(1, 1, 16000, 16), Sine(16000, 440, 0.01, 16000));
  const Bytes rounded = BankSamples(file);
  const Bytes dithered = BankSamples(file, true);
  EXPECT_EQ(BankSamples(file, true, 77, 13), dithered);
  EXPECT_NE(dithered, rounded);
  // The noise averages out: the dithered sound follows the sine on average
  // over a period, where rounding cannot go below a step.
  double sumSquares = 0;
  for (std::size_t i = 0; i < dithered.size(); ++i) {
    const int delta = dithered[i] - rounded[i];
    EXPECT_LE(std::abs(delta), 1) << i;
    sumSquares += delta * delta;
  }
  EXPECT_GT(sumSquares / static_cast<double>(dithered.size()), 0.1);
}

// A RIFF/WAVE header (or another form's) and the chunks given, in order.
Bytes Chunks(std::initializer_list<std::pair<const char*, Bytes>> chunks,
             const char* form = "RIFF") {
  Bytes file(form, form + 4);
  PutLe(file, 0, 4);
  file.insert(file.end(), {'W', 'A', 'V', 'E'});
  for (const auto& [id, body] : chunks) PutChunk(file, id, body);
  return file;
}

TEST(WavRead, TheWalkFindsTheChunksOrSaysWhatIsWrong) {
  const Bytes format = FormatBody(1, 1, 16000, 8);
  const Bytes good = WavFile(format, Bytes(5, 0x80));
  WavLayout layout;
  ASSERT_EQ(Walk(good, layout).fault, SoundFault::kNone);
  EXPECT_EQ(layout.dataOffset, good.size() - 6);
  EXPECT_EQ(layout.dataSize, 5U);
  EXPECT_FALSE(layout.pastEnd);

  Bytes noData = Chunks({{"fmt ", format}});
  Bytes noFormat = Chunks({{"data", Bytes(4, 0)}});
  Bytes shortFormat = Chunks({{"fmt ", Bytes(14, 1)}});
  // A chunk before the sound that claims more than the file holds: a file
  // cut short, whatever chunk the cut falls in.
  Bytes cutList = Chunks({{"fmt ", format}, {"bext", Bytes(600, 'b')}, {"data", Bytes(4, 0)}});
  cutList.resize(cutList.size() - 300);
  Bytes twoData = Chunks({{"fmt ", format}, {"data", Bytes(4, 0)}, {"data", Bytes(4, 0)}});
  Bytes twoFormats =
      Chunks({{"fmt ", format}, {"fmt ", FormatBody(1, 1, 22050, 8)}, {"data", Bytes(4, 0)}});
  Bytes emptyThenMore = Chunks({{"fmt ", format}, {"data", {}}});
  emptyThenMore.insert(emptyThenMore.end(), 100, 0x80);
  // The same, but the sound's first bytes read as a chunk's header that
  // claims more than the file holds: as ambiguous, whatever the bytes.
  Bytes emptyThenHeader = Chunks({{"fmt ", format}, {"data", {}}});
  emptyThenHeader.insert(emptyThenHeader.end(), {'a', 'b', 'c', 'd', 0x00, 0x00, 0x00, 0x40});
  emptyThenHeader.insert(emptyThenHeader.end(), 92, 0x80);
  // After a sound, a chunk cut short, or sound past a size written too small.
  Bytes afterDataCut =
      Chunks({{"fmt ", format}, {"data", Bytes(6, 0x90)}, {"LIST", Bytes(50, 'x')}});
  afterDataCut.resize(afterDataCut.size() - 20);
  // RF64 whose data size is left to a ds64 chunk it lacks, or has after it.
  Bytes rf64NoDs64 = Chunks({{"fmt ", format}, {"data", Bytes(6, 0x90)}}, "RF64");
  std::fill_n(rf64NoDs64.end() - 10, 4, 0xFF);
  Bytes rf64Ds64After =
      Chunks({{"fmt ", format}, {"data", Bytes(6, 0x90)}, {"ds64", Bytes(28, 0)}}, "RF64");
  std::fill_n(rf64Ds64After.end() - 46, 4, 0xFF);
  struct Case {
    Bytes file;
    SoundFault fault;
    std::string_view said;
  };
  const Case cases[] = {
      {noData, SoundFault::kNoData, "a WAV file without a data chunk"},
      {noFormat, SoundFault::kNoFormat, "a WAV file without a format chunk"},
      {shortFormat, SoundFault::kFormatCut, "a WAV file whose format chunk is cut short"},
      {cutList, SoundFault::kCutShort,
       "a WAV file cut short: its \"bext\" chunk claims 600 bytes, and the file holds 312 after "
       "its "
       "start"},
      {twoData, SoundFault::kTwoData,
       "a WAV file of two data chunks, which is ambiguous (either may be its sound); keep one"},
      {twoFormats, SoundFault::kTwoFormats,
       "a WAV file of two format chunks that differ, which is ambiguous (either may hold); keep "
       "one"},
      {emptyThenMore, SoundFault::kEmptyThenMore,
       "an empty data chunk followed by 100 bytes that are no chunk, which is ambiguous (an empty "
       "sound, or a stream whose size was never written?)"},
      {emptyThenHeader, SoundFault::kEmptyThenMore,
       "an empty data chunk followed by 100 bytes that are no chunk, which is ambiguous (an empty "
       "sound, or a stream whose size was never written?)"},
      {afterDataCut, SoundFault::kAfterDataCut,
       "a chunk after the data, \"LIST\", that claims 50 bytes where the file holds 30 after its "
       "start, which is ambiguous (a file cut short, or more sound?)"},
      {rf64NoDs64, SoundFault::kNoDs64,
       "an RF64 file whose data size is in no ds64 chunk ahead of its data, so its sound's length "
       "is unknown"},
      {rf64Ds64After, SoundFault::kNoDs64,
       "an RF64 file whose data size is in no ds64 chunk ahead of its data, so its sound's length "
       "is unknown"},
      {Bytes(good.begin(), good.begin() + 11), SoundFault::kTooShort, "not a WAV file (too short)"},
      {Bytes(40, 0x80), SoundFault::kNotWav, "not a WAV file (no RIFF/WAVE header)"},
      {Bytes{'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1},
       SoundFault::kWave64, "a Wave64 file, which is not read"},
      {WavFile(FormatBody(1, 1, 44100, 20), {}), SoundFault::kDepth,
       "frames of 2 bytes, where 1 channel of 20 bits takes 3"},
      {WavFile(FormatBody(1, 2, 44100, 16), {}), SoundFault::kNone, ""},
      {WavFile(Aligned(FormatBody(1, 2, 44100, 16), 3), {}), SoundFault::kDepth,
       "frames of 3 bytes, where 2 channels of 16 bits take 4"},
      {WavFile(FormatBody(1, 1, 44100, 40), {}), SoundFault::kDepth, "40-bit integer samples"},
      {WavFile(FormatBody(2, 1, 16000, 4), {}), SoundFault::kCoding,
       "ADPCM samples, which are not read"},
      {WavFile(FormatBody(1, 1, 20, 16), {}), SoundFault::kRate,
       "a rate of 20 Hz, outside the 63 to 4,096,000 Hz that are brought to 16,000 Hz"},
  };
  for (const Case& c : cases) {
    const WalkStep step = Walk(c.file, layout);
    EXPECT_EQ(step.fault, c.fault) << c.said;
    std::array<char, kFaultTextSize> text{};
    EXPECT_EQ(std::string_view(text.data(), DescribeFault(text, step.fault, layout)), c.said);
  }
}

// What a stream's writer leaves, what a cut leaves, and RF64, each read to
// what the file holds; an empty sound's pad byte, and chunks that are the
// same twice, taken as they are.
TEST(WavRead, TheWalkTakesWhatEveryWriterLeaves) {
  const Bytes format = FormatBody(1, 1, 16000, 8);
  Bytes cut = WavFile(format, Bytes(5, 0x80));
  cut.resize(cut.size() - 3);  // the data's last 2 bytes and its pad
  Bytes streamed = Chunks({{"fmt ", format}, {"data", Bytes(6, 0x90)}});
  std::fill_n(streamed.end() - 10, 4, 0xFF);  // the data's size
  Bytes ds64(28, 0);
  ds64[8] = 6;  // the data's size, in the ds64 chunk
  Bytes rf64 = Chunks({{"ds64", ds64}, {"fmt ", format}, {"data", Bytes(6, 0x90)}}, "RF64");
  std::fill_n(rf64.end() - 10, 4, 0xFF);
  Bytes rf64Cut = rf64;
  rf64Cut.resize(rf64Cut.size() - 2);
  const Bytes emptyWithPad = [&] {
    Bytes file = Chunks({{"fmt ", format}, {"data", {}}});
    file.push_back(0);
    return file;
  }();
  // A writer that leaves out the pad byte after odd chunks, before the
  // sound and after it.
  Bytes padless = Chunks({});
  for (const auto& [id, body] : {std::pair<const char*, Bytes>{"LIST", Bytes(3, 'x')},
                                 {"fmt ", format},
                                 {"data", Bytes(5, 0x90)},
                                 {"LIST", Bytes(4, 'y')}}) {
    padless.insert(padless.end(), id, id + 4);
    PutLe(padless, body.size(), 4);
    padless.insert(padless.end(), body.begin(), body.end());
  }
  const Bytes twice = Chunks({{"fmt ", format},
                              {"LIST", Bytes(3, 'x')},
                              {"fmt ", format},
                              {"data", Bytes(6, 0x90)},
                              {"LIST", Bytes(4, 'y')}});
  struct Case {
    const char* what;
    Bytes file;
    std::uint64_t dataSize;
    std::string_view said;  // the note of a data chunk past the end
  };
  const Case cases[] = {
      {"cut short", cut, 3,
       "its data chunk claims 5 bytes, and the file holds 3 after its start: read to the file's "
       "end"},
      {"streamed", streamed, 6,
       "its data chunk claims 4,294,967,295 bytes (a stream's unknown size), and the file holds 6 "
       "after its start: read to the file's end"},
      {"RF64", rf64, 6, ""},
      {"RF64 cut short", rf64Cut, 4,
       "its data chunk claims 6 bytes, and the file holds 4 after its start: read to the file's "
       "end"},
      {"an empty sound and its pad byte", emptyWithPad, 0, ""},
      {"the same format twice, chunks after the data", twice, 6, ""},
      {"odd chunks without their pad bytes", padless, 5, ""},
  };
  for (const Case& c : cases) {
    WavLayout layout;
    ASSERT_EQ(Walk(c.file, layout).fault, SoundFault::kNone) << c.what;
    EXPECT_EQ(layout.dataSize, c.dataSize) << c.what;
    std::array<char, kFaultTextSize> text{};
    EXPECT_EQ(std::string_view(text.data(), DescribePastEnd(text, layout)), c.said) << c.what;
  }
}

// Samples in containers wider than their bits read as the containers'.
TEST(WavRead, WideContainersGiveTheirSamples) {
  const Bytes every = BankSamples(WavFile(FormatBody(1, 1, 16000, 8), EverySample(1, 8, 1)));
  ASSERT_EQ(every.size(), 256U);
  for (const auto& [bits, align, like] :
       {std::tuple{20, 3, 24}, {12, 2, 16}, {24, 4, 32}, {16, 4, 32}}) {
    const Bytes file =
        WavFile(Aligned(FormatBody(1, 1, 16000, bits), align), EverySample(1, like, 1));
    EXPECT_EQ(BankSamples(file), every) << bits << " bits in " << align;
  }
  const Bytes many = WavFile(FormatBody(1, 65, 16000, 16), EverySample(1, 16, 65));
  EXPECT_EQ(BankSamples(many), every) << "65 channels";
}

}  // namespace
