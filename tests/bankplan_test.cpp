#include "bankplan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wavformat.h"
#include "wavread.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(EncodeSample, EveryStorableSampleDecodesBackAndNothingEncodesToTheMarker) {
  Bytes every(256);
  for (int sample = 0; sample <= 255; ++sample)
    every[static_cast<std::size_t>(sample)] = static_cast<std::uint8_t>(sample);
  Bytes inRange(256);
  StorableSamples(every, inRange.data());
  for (int sample = 0; sample <= 255; ++sample) {
    EXPECT_EQ(inRange[static_cast<std::size_t>(sample)], StorableSample(sample))
        << "sample " << sample;
  }
  for (int sample = 0; sample <= 255; ++sample) {
    const int stored = StorableSample(sample);
    EXPECT_EQ(stored, sample == 0 ? 1 : (sample == 255 ? 254 : sample)) << "sample " << sample;
    const int code = EncodeSample(stored);
    EXPECT_NE(code, kEndMarker) << "sample " << sample;
    EXPECT_EQ(DecodeSample(code), stored) << "sample " << sample;
  }
}

// Codes are kept where they already say the new sample, so that silence
// stored as 0x00 and any untouched stretch stay as they were; the rest of a
// shorter sound is silence; 0 and 255 are brought into range and counted.
TEST(ReplaceCodes, ChangesOnlyTheBytesWhoseSoundChanged) {
  struct Case {
    const char* what;
    Bytes codes;
    Bytes samples;
    Bytes expected;
    std::size_t clamped;
    std::size_t changed;
  };
  const Case cases[] = {
      {"the same sound",
       {0x00, 0x80, 0x7F, 0xFE},
       {128, 128, 1, 254},
       {0x00, 0x80, 0x7F, 0xFE},
       0,
       0},
      {"silence after a shorter sound",
       {0x90, 0x00, 0x10, 0x80},
       {0x90},
       {0x90, 0x00, 0x80, 0x80},
       0,
       1},
      {"out of range", {0x80, 0x80, 0x80}, {0, 255, 200}, {0x7F, 0xFE, 0xC8}, 2, 3},
      {"nothing at all", {0x05, 0x81}, {}, {0x80, 0x80}, 0, 2},
  };
  for (const Case& c : cases) {
    Bytes codes = c.codes;
    const Replaced replaced = ReplaceCodes(codes, c.samples);
    EXPECT_EQ(codes, c.expected) << c.what;
    EXPECT_EQ(replaced.clamped, c.clamped) << c.what;
    EXPECT_EQ(replaced.changed, c.changed) << c.what;
    EXPECT_EQ(CodesBeforeMarker(codes), codes.size()) << c.what;
  }
}

TEST(BankPlan, FilesAndSegmentsMapBothWaysAroundEveryListedSegment) {
  long long file = 0;
  for (long long segment = 1; segment <= 3000; ++segment) {
    if (IsSkippedSegment(segment)) continue;
    ++file;
    EXPECT_EQ(SegmentOfFile(file), segment) << "file " << file;
    EXPECT_EQ(FileOfSegment(segment), file) << "segment " << segment;
  }
}

TEST(BankPlan, FileNamesParseOnlyAsTheyAreWritten) {
  std::array<char, kFileNameSize> name{};
  for (const long long number : {1LL, 42LL, 9999LL, 10000LL, 1234567LL}) {
    const std::string_view written(name.data(), FormatFileName(name, number));
    EXPECT_EQ(ParseFileName(written), number) << written;
  }
  EXPECT_EQ(std::string(name.data()), "Vorlaken1234567.wav");
  for (const char* other :
       {"Vorlaken42.wav", "Vorlaken00042.wav", "Vorlaken0000.wav", "Vorlaken+042.wav",
        "vorlaken0042.wav", "Vorlaken0042.WAV", "Vorlaken0042.wav.bak", "Vorlaken_PCM.wav"}) {
    EXPECT_EQ(ParseFileName(other), 0) << other;
  }
}

TEST(BankPlan, RowsGiveSecondsRoundedHalfUpInBothFormats) {
  std::array<char, kRowSize> text{};
  const auto row = [&](SegmentRow segment, RowFormat format) {
    return std::string(text.data(), FormatRow(text, segment, format));
  };
  EXPECT_EQ(row({6, 5, 9143, 1000}, RowFormat::kCsv), "6,Vorlaken0005.wav,9143,1000,0.063\n");
  EXPECT_EQ(row({5, 0, 13, 7}, RowFormat::kCsv), "5,,13,7,0.000\n");
  EXPECT_EQ(row({1, 1, 13, 8}, RowFormat::kCsv), "1,Vorlaken0001.wav,13,8,0.001\n");
  EXPECT_EQ(row({2, 2, 0, 84731934}, RowFormat::kCsv), "2,Vorlaken0002.wav,0,84731934,5295.746\n");
  EXPECT_EQ(row({5, 0, 13, 16000}, RowFormat::kJson),
            R"(  {"segment": 5, "file": null, "offset": 13, "samples": 16000, "seconds": 1.000})");
}

// A format chunk body: tag, channels, rate, byte rate, block align, bits,
// and for an extensible one its extension with the subformat's tag.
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

TEST(WavRead, JudgesEveryFormatAsTheBankNeedsIt) {
  struct Case {
    const char* what;
    Bytes body;
    FormatVerdict verdict;
  };
  const Case cases[] = {
      {"8-bit", FormatBody(1, 1, 16000, 8), FormatVerdict::kUsable},
      {"16-bit", FormatBody(1, 1, 16000, 16), FormatVerdict::kUsable},
      {"extensible PCM", FormatBody(0xFFFE, 1, 16000, 16, 1), FormatVerdict::kUsable},
      {"extensible float", FormatBody(0xFFFE, 1, 16000, 32, 3), FormatVerdict::kFloat},
      {"float", FormatBody(3, 1, 16000, 32), FormatVerdict::kFloat},
      {"A-law", FormatBody(6, 1, 16000, 8), FormatVerdict::kNotPcm},
      {"24-bit", FormatBody(1, 1, 16000, 24), FormatVerdict::kDepth},
      {"stereo", FormatBody(1, 2, 16000, 16), FormatVerdict::kChannels},
      {"44.1 kHz", FormatBody(1, 1, 44100, 16), FormatVerdict::kRate},
  };
  for (const Case& c : cases) {
    WavFormat format;
    ASSERT_TRUE(ReadFormat(c.body, format)) << c.what;
    EXPECT_EQ(JudgeFormat(format), c.verdict) << c.what;
  }
  WavFormat format;
  EXPECT_FALSE(ReadFormat(Bytes(15, 0), format));
}

TEST(WavRead, SixteenBitSamplesComeBackAsTheEightBitOnesTheyWereWidenedFrom) {
  WavFormat format;
  ASSERT_TRUE(ReadFormat(FormatBody(1, 1, 16000, 16), format));
  Bytes wide;
  for (int sample = 0; sample <= 255; ++sample) {
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>((sample - 128) * 256));
    wide.push_back(static_cast<std::uint8_t>(value)),
        wide.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  // The nearest 8-bit sample, halves up, and the extremes kept in range.
  for (const int value : {127, 128, 32767, -32768, -129}) {
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    wide.push_back(static_cast<std::uint8_t>(bits)),
        wide.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  Bytes narrow(wide.size() / 2);
  ToBankSamples(format, wide, narrow.data());
  for (int sample = 0; sample <= 255; ++sample)
    EXPECT_EQ(narrow[static_cast<std::size_t>(sample)], sample);
  EXPECT_EQ(Bytes(narrow.begin() + 256, narrow.end()), (Bytes{128, 129, 255, 0, 127}));
}

}  // namespace

TEST(BankPlan, KnownFileKindsAreNamedAndBankBytesAreNot) {
  const auto kind = [](std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return std::string(KnownFileKind(bytes));
  };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {std::string_view("RIFF\x24\0\0\0WAVEfmt ", 16), "a WAV file"},
      {std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "a PNG image"},
      {"\xff\xd8\xff\xe0\x00\x10JFIF", "a JPEG image"},
      {"PK\x03\x04\x14\x00", "a zip archive"},
      {"OggS\x00\x02", "an Ogg file"},
      {"fLaC\x00\x00\x00\x22", "a FLAC file"},
      {"ID3\x04\x00", "an MP3 file"},
      {"\xff\xfb\x90\x64", "an MP3 file"},
      {"%PDF-1.7", "a PDF document"},
      {"\x1f\x8b\x08\x00", "a gzip file"},
      {"RF64\xff\xff\xff\xff", "an RF64 sound file"},
      // Bank bytes: a marker and its gap, sample codes, another RIFF form.
      {std::string_view("\xff\0\0\0\0\0\0\0\0\0\0\0\0\x90", 14), ""},
      {"\x90\x91\x11\x7f\x80\x81", ""},
      {"RIFF\x24\0\0\0AVI LIST", ""},
      {"\xff\xfb\xf0\x64", ""},  // a reserved bit rate
      {"", ""},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(kind(bytes), expected) << bytes;
}
