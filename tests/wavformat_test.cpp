#include "wavformat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inputfile.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DecodeSample, MapsSignMagnitudeToUnsigned) {
  struct Case {
    int code;
    int sample;
  };
  // clang-format off
  const Case cases[] = {
      {0x00, 128},  // zero level, negative side
      {0x80, 128},  // zero level, positive side
      {0x01, 127}, {0x7F, 1}, {0x81, 129}, {0xFE, 254},
      {0xFF, 255},  // the end marker decodes to itself
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeSample(c.code), c.sample) << "code " << c.code;
  }
}

TEST(DecodeSample, OnlyTheMarkerDecodesTo255AndNoSampleIsZero) {
  for (int code = 0; code < 255; ++code) {
    EXPECT_GE(DecodeSample(code), 1) << "code " << code;
    EXPECT_LE(DecodeSample(code), 254) << "code " << code;
  }
}

// The run decoder is the one the programs use; it must agree with the rule
// for every code, at every position of a vector-sized run.
TEST(DecodeSamples, AgreesWithDecodeSampleForEveryCode) {
  Bytes run;
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (int code = 0; code < 255; ++code) run.push_back(static_cast<std::uint8_t>(code));
  }
  const Bytes codes = run;
  Bytes decoded(run.size(), 0);
  DecodeSamples(run, decoded.data());
  EXPECT_EQ(run, codes) << "the codes were changed";
  for (std::size_t i = 0; i < run.size(); ++i) {
    EXPECT_EQ(decoded[i], DecodeSample(run[i])) << "code " << int{run[i]} << " at " << i;
  }
}

// The one-pass decoder must stop exactly at the marker wherever it lies: in
// the first piece, on either side of a piece's edge, past the last whole
// piece, or nowhere; and decode every code before it as the rule does.
TEST(DecodeToMarker, StopsAtTheFirstMarkerAndDecodesEveryCodeBeforeIt) {
  Bytes run;
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (int code = 0; code < 255; ++code) run.push_back(static_cast<std::uint8_t>(code));
  }
  for (std::size_t marker = 0; marker <= run.size(); ++marker) {
    Bytes codes = run;
    if (marker < codes.size()) {
      codes[marker] = 0xFF;
      codes.push_back(0xFF);  // a second marker after it changes nothing
    }
    Bytes samples(codes.size(), 0);
    ASSERT_EQ(DecodeToMarker(codes, samples.data()), std::min(marker, run.size()));
    for (std::size_t i = 0; i < std::min(marker, run.size()); ++i) {
      ASSERT_EQ(samples[i], DecodeSample(codes[i])) << "code " << int{codes[i]} << " at " << i;
    }
  }
}

// Header of a freshly written file, and what a finished header must read.
TEST(WavHeader, FinishedSizesAreLittleEndianAndCountTheTrailer) {
  struct Case {
    std::uint64_t samples;
    Trailer trailer;
    Bytes riffSize;  // bytes at offset 4
    Bytes dataSize;  // bytes at offset 40
  };
  const Case cases[] = {
      {0, Trailer::kZeroByte, {37, 0, 0, 0}, {0, 0, 0, 0}},
      {1, Trailer::kZeroByte, {38, 0, 0, 0}, {1, 0, 0, 0}},
      {2, Trailer::kZeroByte, {39, 0, 0, 0}, {2, 0, 0, 0}},
      {219, Trailer::kZeroByte, {0x00, 0x01, 0, 0}, {0xDB, 0, 0, 0}},  // carry into byte 2
      {0, Trailer::kNone, {36, 0, 0, 0}, {0, 0, 0, 0}},
      {220, Trailer::kNone, {0x00, 0x01, 0, 0}, {0xDC, 0, 0, 0}},
  };
  // clang-format off
  const WavHeaderTable blank = {
      82, 73, 70, 70,  0, 0, 0, 0,  87, 65, 86, 69,  102, 109, 116, 32,  16, 0, 0, 0,
      1, 0,  1, 0,  128, 62, 0, 0,  128, 62, 0, 0,  1, 0,  8, 0,  100, 97, 116, 97,
      0, 0, 0, 0,  kHeaderTerminator};
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.samples << " samples");
    const WavHeaderBytes header = FinishedHeader(blank, c.samples, c.trailer);
    const std::size_t trailer = c.trailer == Trailer::kZeroByte ? 1 : 0;
    const Bytes bytes(header.begin(), header.end());
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), c.riffSize);
    EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.begin() + 44), c.dataSize);
    // The RIFF size is everything after its own field; the rest is the table's.
    EXPECT_EQ(ReadLe32(bytes, 4), 44 + c.samples + trailer - 8);
    EXPECT_EQ(WavFileSize(c.samples, c.trailer), 44 + c.samples + trailer);
    for (std::size_t i = 8; i < 40; ++i) EXPECT_EQ(bytes[i], blank[i]) << "byte " << i;
  }
}

TEST(WavHeader, WriteStopsAtTheTerminator) {
  WavHeaderTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::int32_t>(i);
  table[3] = kHeaderTerminator;
  const WavHeaderBytes header = TableHeader(table);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), (Bytes{0, 1, 2, 0}));
  EXPECT_EQ(Bytes(header.begin() + 3, header.end()), Bytes(41, 0));
}

// The largest file whose RIFF size still fits 32 bits; one sample more must
// be refused rather than wrap the size.
TEST(WavSizesFit, RefusesTheFirstSampleThatWouldWrapTheRiffSize) {
  EXPECT_TRUE(WavSizesFit(0, Trailer::kZeroByte));
  EXPECT_TRUE(WavSizesFit(4294967258u, Trailer::kZeroByte));  // RIFF size 0xFFFFFFFF
  EXPECT_FALSE(WavSizesFit(4294967259u, Trailer::kZeroByte));
  EXPECT_TRUE(WavSizesFit(4294967259u, Trailer::kNone));
  EXPECT_FALSE(WavSizesFit(4294967260u, Trailer::kNone));
  EXPECT_FALSE(WavSizesFit(UINT64_MAX, Trailer::kNone));
}

// Scanning: the events a bank gives, as text, so that they compare whole.
std::string Scan(Bytes bank, std::size_t blockSize) {
  std::string log;
  ScanState state;
  const auto onSegment = [&] {
    log += "S ";
    return true;
  };
  const auto onCodes = [&](std::span<const std::uint8_t> codes) {
    Bytes samples(codes.size());
    const std::size_t taken = DecodeToMarker(codes, samples.data());
    for (std::size_t i = 0; i < taken; ++i) log += std::to_string(samples[i]) + " ";
    return taken;
  };
  const auto onMarker = [&] {
    log += "M ";
    return true;
  };
  for (std::size_t at = 0; at < bank.size(); at += blockSize) {
    const std::size_t length = std::min(blockSize, bank.size() - at);
    EXPECT_TRUE(
        ScanBlock(std::span(bank).subspan(at, length), state, onSegment, onCodes, onMarker));
  }
  return log;
}

const Bytes kGapOfMarkers(12, 0xFF);

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ScanBlock, SegmentsTheSameWhereverTheBlocksSplit) {
  // clang-format off
  const Bytes bank = Join({
      {0x05},                    // leading run
      {0xFF}, kGapOfMarkers,     // gap bytes of 0xFF close nothing
      {0x01, 0x02},              // segment 1
      {0xFF}, kGapOfMarkers,     //
      {0xFF}, Bytes(12, 0x00),   // segment 2, empty
      {0x80},                    // segment 3, cut off by the end of input
  });
  // clang-format on
  const std::string expected = "123 M S 127 126 M S M S 128 ";
  for (std::size_t blockSize = 1; blockSize <= bank.size(); ++blockSize) {
    EXPECT_EQ(Scan(bank, blockSize), expected) << "blocks of " << blockSize;
  }
}

TEST(SegmentCount, GivesEachSegmentsOffsetAndLengthWhereverTheBlocksSplit) {
  // clang-format off
  const Bytes bank = Join({
      {0x05, 0x06},              // leading run
      {0xFF}, kGapOfMarkers,     // offset 15
      {0x01, 0x02, 0x03},        // segment 1
      {0xFF}, Bytes(12, 0x00),   // offset 31
      {0xFF}, Bytes(12, 0x80),   // segment 2, empty; offset 44
      {0x80},                    // segment 3, cut off by the end of input
  });
  // clang-format on
  for (std::size_t blockSize = 1; blockSize <= bank.size(); ++blockSize) {
    SegmentCount count;
    ScanState state;
    std::string ended;
    const auto log = [&] {
      ended += std::to_string(count.segment) + "@" + std::to_string(count.start) + "+" +
               std::to_string(count.samples) + " ";
    };
    for (std::size_t at = 0; at < bank.size(); at += blockSize) {
      const std::size_t length = std::min(blockSize, bank.size() - at);
      EXPECT_TRUE(ScanBlock(
          std::span(bank).subspan(at, length), state,
          [&] {
            CountSegment(count);
            return true;
          },
          [&](std::span<const std::uint8_t> codes) {
            const std::size_t taken = CodesBeforeMarker(codes);
            CountCodes(count, taken);
            return taken;
          },
          [&] {
            if (CountMarker(count)) log();
            return true;
          }));
    }
    if (count.inSegment) log();
    EXPECT_EQ(ended, "1@15+3 2@31+0 3@44+1 ") << "blocks of " << blockSize;
    EXPECT_EQ(count.leading, 2U);
    EXPECT_EQ(count.position, bank.size());
  }
}

TEST(ScanBlock, NoSegmentBeginsWhenTheInputEndsInOrRightAfterAGap) {
  const Bytes marker = {0x01, 0xFF};
  for (std::size_t gapBytes = 0; gapBytes <= 12; ++gapBytes) {
    Bytes bank = marker;
    bank.insert(bank.end(), gapBytes, 0x42);
    for (std::size_t blockSize = 1; blockSize <= bank.size(); ++blockSize) {
      EXPECT_EQ(Scan(bank, blockSize), "127 M ")
          << gapBytes << " gap bytes, blocks of " << blockSize;
    }
  }
}

TEST(ScanStream, CarriesAGapAcrossReadBlocksAndStopsWhenAsked) {
  // The marker's gap straddles the boundary of the first read block.
  Bytes bank(kScanBlockSize - 5, 0x80);
  bank.push_back(0xFF);
  bank.insert(bank.end(), 12, 0x00);
  bank.push_back(0x7F);
  const std::string path = ::testing::TempDir() + "scanstream.bank";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bank.data(), 1, bank.size(), file), bank.size());
  ASSERT_EQ(std::fclose(file), 0);
  InputFile input;
  ASSERT_TRUE(OpenInput(input, path.c_str()));

  std::uint64_t leading = 0;
  Bytes segment;
  std::vector<SegmentCount> ended;
  static std::uint8_t block[kScanBlockSize];
  const ScanEnd end = ScanStream(
      input, block, AnyBegin,
      [&](const SegmentCount& count, std::span<const std::uint8_t> codes) {
        const std::size_t taken = CodesBeforeMarker(codes);
        if (!count.inSegment) {
          leading += taken;
        } else {
          segment.insert(segment.end(), codes.begin(),
                         codes.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        return taken;
      },
      [&](const SegmentCount& count) { return ended.push_back(count), true; });
  EXPECT_EQ(end, ScanEnd::kEndOfInput);
  EXPECT_EQ(leading, kScanBlockSize - 5);
  EXPECT_EQ(segment, Bytes{0x7F});
  // The segment that the input's end cut off ended there, with its offset
  // and length.
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_EQ(ended[0].segment, 1);
  EXPECT_EQ(ended[0].start, kScanBlockSize - 5 + 13);
  EXPECT_EQ(ended[0].samples, 1U);
  CloseInput(input);

  ASSERT_TRUE(OpenInput(input, path.c_str()));
  const ScanEnd stopped = ScanStream(
      input, block, AnyBegin,
      [](const SegmentCount&, std::span<const std::uint8_t>) { return kStopScan; },
      [](const SegmentCount&) { return true; });
  EXPECT_EQ(stopped, ScanEnd::kStopped);
  CloseInput(input);
  std::remove(path.c_str());
}

}  // namespace

TEST(FadeOut, EndsInSilenceInEvenStepsWhereverThePiecesSplit) {
  // A loud sound of 400 samples: the first 240 untouched, the last 160
  // stepping down to the middle, rounded half away from it.
  std::vector<std::uint8_t> whole(400, 254);
  FadeOut(whole, {.count = whole.size()});
  EXPECT_EQ(whole[239], 254);
  EXPECT_EQ(whole[240], 128 + (126 * 159 + 80) / 160);
  EXPECT_EQ(whole[320], 128 + (126 * 79 + 80) / 160);
  EXPECT_EQ(whole[399], 128);
  for (std::size_t i = 241; i < whole.size(); ++i) EXPECT_LE(whole[i], whole[i - 1]);
  // Below the middle it rises to it, the same steps mirrored.
  std::vector<std::uint8_t> low(400, 2);
  FadeOut(low, {.count = low.size()});
  for (std::size_t i = 0; i < low.size(); ++i) EXPECT_EQ(low[i] - 128, 128 - whole[i]);
  // In pieces of any size, the same bytes.
  std::vector<std::uint8_t> pieces(400, 254);
  for (std::size_t at = 0; at < pieces.size(); at += 37) {
    const std::size_t size = std::min<std::size_t>(37, pieces.size() - at);
    FadeOut(std::span(pieces).subspan(at, size), {.at = at, .count = pieces.size()});
  }
  EXPECT_EQ(pieces, whole);
  // Shorter than the fade: all of it fades.
  std::vector<std::uint8_t> brief(4, 200);
  FadeOut(brief, {.count = brief.size()});
  EXPECT_EQ(brief, (std::vector<std::uint8_t>{182, 164, 146, 128}));
}
