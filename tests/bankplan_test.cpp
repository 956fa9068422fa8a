#include "bankplan.h"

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

#include "bankwrite.h"
#include "sound_pieces.h"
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
    // What the check of a new bank takes them for: what they decode to.
    Bytes expected(codes.size());
    ReplacedSamples(c.samples, codes.size(), expected.data());
    Bytes decoded(codes.size());
    DecodeSamples(codes, decoded.data());
    EXPECT_EQ(decoded, expected) << c.what;
  }
}

// A new bank written and read back in blocks of any size, as pcmbank
// streams it and the page hands it to the module.
struct Written {
  Bytes bank;
  std::vector<WrittenSegment> segments;
  BankWrite write;
  bool done = false;
};

Written WriteInBlocks(const Bytes& old, const std::map<long long, Bytes>& sounds,
                      std::size_t blockSize) {
  Written out{old, {}, {}, false};
  const Bytes* sound = nullptr;
  std::size_t given = 0;
  const auto wanted = [&](const SegmentCount& count) {
    const auto found = sounds.find(count.segment);
    if (found == sounds.end()) return kNotReplaced;
    sound = &found->second;
    given = 0;
    return static_cast<std::uint64_t>(sound->size());
  };
  const auto pull = [&](std::span<std::uint8_t> room) {
    if (given + room.size() > sound->size()) return false;
    std::copy_n(sound->begin() + static_cast<std::ptrdiff_t>(given), room.size(), room.begin());
    given += room.size();
    return true;
  };
  const auto ended = [&](const WrittenSegment& segment) {
    out.segments.push_back(segment);
    return true;
  };
  for (std::size_t at = 0; at < old.size(); at += blockSize) {
    const std::size_t length = std::min(blockSize, old.size() - at);
    if (!WriteBankBlock(out.write, std::span(out.bank).subspan(at, length), wanted, pull, ended)) {
      return out;
    }
  }
  out.done = EndBankWrite(out.write, ended);
  return out;
}

bool ReadsBack(const Bytes& bank, const std::map<long long, Bytes>& sounds, const BankWrite& write,
               std::size_t blockSize) {
  BankCheck check;
  for (std::size_t at = 0; at < bank.size(); at += blockSize) {
    CheckBankBlock(check, std::span(bank).subspan(at, std::min(blockSize, bank.size() - at)),
                   [&](const SegmentCount& count) { return sounds.contains(count.segment); });
  }
  return ReadsBackAsWritten(check, write);
}

TEST(BankWrite, WritesAndChecksTheSameBankWhereverTheBlocksSplit) {
  const Bytes gap(12, 0x33);
  Bytes old = {0x05, 0x06};  // leading run
  const auto append = [&](std::initializer_list<std::uint8_t> codes) {
    old.push_back(0xFF);
    old.insert(old.end(), gap.begin(), gap.end());
    old.insert(old.end(), codes);
  };
  append({0x10, 0x20, 0x30, 0x40});  // 1: a shorter sound, then silence
  append({0x00, 0x80, 0x90});        // 2: kept
  append({});                        // 3: empty, replaced by nothing
  append({0x01, 0x02});              // 4: kept byte for byte where the sound says so
  append({0x81, 0x82, 0x83});        // 5: cut off by the end, replaced
  const std::map<long long, Bytes> sounds = {
      {1, {0x90, 0x00}}, {3, {}}, {4, {0x7F, 0x70}}, {5, {0xFF, 0x01, 0x02}}};
  Bytes expected = old;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> figures;  // clamped, changed
  for (const auto& [segment, offset, length] :
       {std::tuple{1, 15, 4}, {3, 48, 0}, {4, 61, 2}, {5, 76, 3}}) {
    const Replaced replaced =
        ReplaceCodes(std::span(expected).subspan(offset, length), sounds.at(segment));
    figures.emplace_back(replaced.clamped, replaced.changed);
  }
  ASSERT_EQ(expected.size(), 79U);

  for (std::size_t blockSize = 1; blockSize <= old.size(); ++blockSize) {
    const Written written = WriteInBlocks(old, sounds, blockSize);
    ASSERT_TRUE(written.done) << "blocks of " << blockSize;
    EXPECT_EQ(written.bank, expected) << "blocks of " << blockSize;
    ASSERT_EQ(written.segments.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
      const WrittenSegment& segment = written.segments[i];
      EXPECT_EQ(std::pair(segment.clamped, segment.changed), figures[i]) << segment.segment;
      EXPECT_EQ(segment.samples, sounds.at(segment.segment).size());
    }
    EXPECT_EQ(written.segments[0].offset, 15U);
    EXPECT_EQ(written.segments[3].length, 3U);
    EXPECT_TRUE(ReadsBack(written.bank, sounds, written.write, blockSize))
        << "blocks of " << blockSize;
    EXPECT_TRUE(ReadsBack(written.bank, sounds, written.write, 7)) << "blocks of " << blockSize;
  }

  // Any byte read back otherwise, inside a replaced segment or out of one,
  // a marker or its gap, tells; so does a byte more or less.
  const Written written = WriteInBlocks(old, sounds, 5);
  for (std::size_t at = 0; at < expected.size(); ++at) {
    Bytes wrong = written.bank;
    ++wrong[at];
    EXPECT_FALSE(ReadsBack(wrong, sounds, written.write, 4)) << "byte " << at;
  }
  Bytes longer = written.bank;
  longer.push_back(0x80);
  EXPECT_FALSE(ReadsBack(longer, sounds, written.write, 4));
  EXPECT_FALSE(
      ReadsBack(Bytes(written.bank.begin(), written.bank.end() - 1), sounds, written.write, 4));
  // Silence is silence however it is stored: 0x00 for 0x80 in a replaced
  // segment reads back as written.
  Bytes silence = written.bank;
  ASSERT_EQ(silence[17], 0x80);
  silence[17] = 0x00;
  EXPECT_TRUE(ReadsBack(silence, sounds, written.write, 4));
  // The check reads the segments the write replaced, no more, no fewer.
  std::map<long long, Bytes> fewer = sounds;
  fewer.erase(4);
  EXPECT_FALSE(ReadsBack(written.bank, fewer, written.write, 4));
}

TEST(BankWrite, StopsAtASoundLongerThanItsSegmentOrOneThatCannotBeHad) {
  Bytes old = {0xFF};
  old.insert(old.end(), 12, 0x00);
  old.insert(old.end(), {0x10, 0x20});
  old.push_back(0xFF);
  old.insert(old.end(), 12, 0x00);
  old.push_back(0x30);
  for (std::size_t blockSize : {1, 3, 100}) {
    const Written tooLong = WriteInBlocks(old, {{1, {1, 2, 3}}}, blockSize);
    EXPECT_FALSE(tooLong.done);
    EXPECT_EQ(tooLong.write.misfit, 1);
    ASSERT_EQ(tooLong.segments.size(), 1U);
    EXPECT_EQ(tooLong.segments[0].length, 2U);
    // Cut off by the end of the bank, the last segment is measured there.
    const Written lastTooLong = WriteInBlocks(old, {{2, {1, 2}}}, blockSize);
    EXPECT_FALSE(lastTooLong.done);
    EXPECT_EQ(lastTooLong.write.misfit, 2);
  }
  // A sound that gives fewer samples than it said stops the write.
  Written out{old, {}, {}, false};
  int pulls = 0;
  EXPECT_FALSE(WriteBankBlock(
      out.write, std::span(out.bank), [](const SegmentCount&) { return std::uint64_t{2}; },
      [&](std::span<std::uint8_t>) { return ++pulls > 1; },
      [](const WrittenSegment&) { return true; }));
  EXPECT_EQ(pulls, 1);
}

// With resize, each replaced segment takes its sound's length, longer or
// shorter, whatever the blocks: against a model that builds the new bank
// segment by segment (a code kept where it decodes to its sample, else the
// encoder's), and read back by the same check.
TEST(BankWrite, ResizedSegmentsTakeTheirSoundsLengthsAsTheModelSays) {
  const Bytes gap(12, 0x33);
  std::vector<Bytes> segments = {
      {0x10, 0x20, 0x30, 0x40}, {0x00, 0x80, 0x90}, {}, {0x01, 0x02}, {0x81, 0x82, 0x83}};
  const auto bankOf = [&](const std::vector<Bytes>& codes, bool lastMarker) {
    Bytes bank = {0x05, 0x06};  // leading run
    for (const Bytes& segment : codes) {
      bank.push_back(0xFF);
      bank.insert(bank.end(), gap.begin(), gap.end());
      bank.insert(bank.end(), segment.begin(), segment.end());
    }
    if (lastMarker) bank.push_back(0xFF);
    return bank;
  };
  const auto model = [&](const Bytes& old, const Bytes& sound) {
    Bytes codes;
    for (std::size_t i = 0; i < sound.size(); ++i) {
      const int wanted = StorableSample(sound[i]);
      codes.push_back(i < old.size() && DecodeSample(old[i]) == wanted
                          ? old[i]
                          : static_cast<std::uint8_t>(EncodeSample(wanted)));
    }
    return codes;
  };
  struct Case {
    const char* what;
    std::map<long long, Bytes> sounds;
    long long moved;
  };
  const Case cases[] = {
      {"longer, in the middle", {{2, {128, 128, 144, 200, 10, 0}}}, 3},
      {"shorter", {{1, {144}}}, 2},
      {"the same length, edited", {{4, {127, 100}}}, 0},
      {"unedited", {{1, {112, 96, 80, 64}}, {2, {128, 128, 144}}}, 0},
      {"an empty segment filled", {{3, {200, 201}}}, 4},
      {"a segment emptied", {{2, {}}}, 3},
      {"the last segment grown", {{5, {129, 130, 131, 132, 133, 255}}}, 6},
  };
  for (const bool lastMarker : {true, false}) {
    const Bytes old = bankOf(segments, lastMarker);
    for (const Case& c : cases) {
      std::vector<Bytes> expected = segments;
      for (const auto& [segment, sound] : c.sounds) {
        expected[static_cast<std::size_t>(segment - 1)] =
            model(segments[static_cast<std::size_t>(segment - 1)], sound);
      }
      const Bytes wanted = bankOf(expected, lastMarker);
      for (const std::size_t blockSize :
           {std::size_t{1}, std::size_t{3}, std::size_t{7}, old.size()}) {
        BankWrite write;
        Bytes out;
        const Bytes* sound = nullptr;
        std::size_t given = 0;
        std::vector<WrittenSegment> ended;
        const auto wantedSamples = [&](const SegmentCount& count) {
          const auto found = c.sounds.find(count.segment);
          if (found == c.sounds.end()) return kNotReplaced;
          sound = &found->second;
          given = 0;
          return static_cast<std::uint64_t>(sound->size());
        };
        const auto pull = [&](std::span<std::uint8_t> room) {
          if (given + room.size() > sound->size()) return false;
          std::copy_n(sound->begin() + static_cast<std::ptrdiff_t>(given), room.size(),
                      room.begin());
          given += room.size();
          return true;
        };
        const auto end = [&](const WrittenSegment& segment) {
          ended.push_back(segment);
          return true;
        };
        const auto emit = [&](std::span<const std::uint8_t> bytes) {
          out.insert(out.end(), bytes.begin(), bytes.end());
        };
        bool done = true;
        for (std::size_t at = 0; done && at < old.size(); at += blockSize) {
          done = WriteResizedBlock(write,
                                   std::span(old).subspan(at, std::min(blockSize, old.size() - at)),
                                   wantedSamples, pull, end, emit);
        }
        done = done && EndResizedWrite(write, pull, end, emit);
        const std::string where = std::string(c.what) + (lastMarker ? "" : ", no last marker") +
                                  ", blocks of " + std::to_string(blockSize);
        ASSERT_TRUE(done) << where;
        EXPECT_EQ(out, wanted) << where;
        EXPECT_EQ(write.emitted, out.size()) << where;
        EXPECT_EQ(write.misfit, 0) << where;
        EXPECT_EQ(write.moved, c.moved) << where;
        ASSERT_EQ(ended.size(), c.sounds.size()) << where;
        for (const WrittenSegment& segment : ended) {
          const Bytes& before = segments[static_cast<std::size_t>(segment.segment - 1)];
          EXPECT_EQ(segment.length, before.size()) << where;
          EXPECT_EQ(segment.samples, c.sounds.at(segment.segment).size()) << where;
          if (std::string(c.what) == "unedited") {
            EXPECT_EQ(segment.changed, 0U) << where;
          }
        }
        EXPECT_TRUE(ReadsBack(out, c.sounds, write, 4)) << where;
        if (!out.empty()) {
          Bytes wrong = out;
          wrong.back() ^= 1;
          EXPECT_FALSE(ReadsBack(wrong, c.sounds, write, 4)) << where;
        }
        Bytes longer = out;
        longer.push_back(0x80);
        EXPECT_FALSE(ReadsBack(longer, c.sounds, write, 4)) << where;
      }
    }
  }
}

// A bank and any edit of its sounds share a frame, wherever the blocks
// split; a byte changed in the leading run, a gap or a marker, or a
// segment more or less, is another bank's.
TEST(BankFrame, AnEditKeepsTheFrameAndAnythingElseChangesIt) {
  const auto frameOf = [](const Bytes& bank, std::size_t blockSize) {
    BankFrame frame;
    for (std::size_t at = 0; at < bank.size(); at += blockSize) {
      AddFrameBlock(frame, std::span(bank).subspan(at, std::min(blockSize, bank.size() - at)));
    }
    EndFrame(frame);
    return frame;
  };
  Bytes bank = {0x05, 0x06, 0xFF};
  bank.insert(bank.end(), 12, 0x33);
  bank.insert(bank.end(), {0x10, 0x20, 0x30, 0xFF});
  bank.insert(bank.end(), 12, 0x44);
  bank.insert(bank.end(), {0x81, 0x82});
  const BankFrame whole = frameOf(bank, bank.size());
  EXPECT_EQ(whole.scan.count.segment, 2);
  Bytes edited = bank;
  edited[15] = 0x7F;  // a code of segment 1
  edited.back() = 0x00;
  // A segment resized: the same frame, not the same segments.
  Bytes resized = bank;
  resized.insert(resized.begin() + 16, 0x22);
  for (std::size_t blockSize = 1; blockSize <= bank.size(); ++blockSize) {
    EXPECT_TRUE(SameFrame(frameOf(bank, blockSize), whole)) << "blocks of " << blockSize;
    EXPECT_TRUE(SameFrame(frameOf(edited, blockSize), whole)) << "blocks of " << blockSize;
    EXPECT_TRUE(SameSegments(frameOf(edited, blockSize), whole)) << "blocks of " << blockSize;
    EXPECT_TRUE(SameFrame(frameOf(resized, blockSize), whole)) << "blocks of " << blockSize;
    EXPECT_FALSE(SameSegments(frameOf(resized, blockSize), whole)) << "blocks of " << blockSize;
  }
  for (const std::size_t at : {0, 1, 2, 3, 14, 18, 20, 30}) {
    Bytes other = bank;
    other[at] = other[at] == 0x11 ? 0x12 : 0x11;
    EXPECT_FALSE(SameFrame(frameOf(other, 5), whole)) << "byte " << at;
  }
  Bytes more = bank;
  more.push_back(0xFF);
  more.insert(more.end(), 12, 0x44);
  more.push_back(0x90);
  EXPECT_FALSE(SameFrame(frameOf(more, 5), whole));
  EXPECT_FALSE(SameFrame(frameOf(Bytes{}, 5), whole));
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
  // Meant as one of pcmextract's names: any case, .wav or not, but its
  // digits as written.
  for (const char* loose : {"Vorlaken0042.wav", "vorlaken0042", "VORLAKEN0042.WAV"}) {
    EXPECT_EQ(ParseFileNameLoosely(loose), 42) << loose;
  }
  for (const char* other : {"Vorlaken42", "vorlaken00042.wav", "Vorlaken0042.wav.bak",
                            "Vorlaken0042.", "Vorlaken", "xVorlaken0042", "Vorlaken0000"}) {
    EXPECT_EQ(ParseFileNameLoosely(other), 0) << other;
  }
  // As a file system that ignores case names them: the whole name, .wav too.
  EXPECT_EQ(ParseFileNameInAnyCase("vorlaken0042.WAV"), 42);
  for (const char* other :
       {"vorlaken0042", "Vorlaken42.wav", "Vorlaken0042.wa", "Vorlaken0042.wax"}) {
    EXPECT_EQ(ParseFileNameInAnyCase(other), 0) << other;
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

TEST(BankPlan, ReplacementsAreWordedAsEveryFrontEndSaysThem) {
  std::array<char, kWordsSize> text{};
  const auto said = [&](std::size_t length) { return std::string(text.data(), length); };
  EXPECT_EQ(said(FormatFigures(text, 1948, 649, 1095)),
            "1,948 samples, 649 of silence after, 1,095 brought into range");
  EXPECT_EQ(said(FormatFigures(text, 1, 0, 0)),
            "1 sample, 0 of silence after, 0 brought into range");
  EXPECT_EQ(said(FormatTooLong(text, 301, {.segment = 1, .samples = 300})),
            "301 samples (0.019 s), longer than segment 1 with 300 (0.019 s)");
  EXPECT_EQ(said(FormatTooLong(text, 1, {.segment = 1258, .samples = 0})),
            "1 sample (0.000 s), longer than segment 1258 with 0 (0.000 s)");
  EXPECT_EQ(said(FormatUnchanged(text, 1)), "1 file matches its segment and changed nothing");
  EXPECT_EQ(said(FormatUnchanged(text, 28263)),
            "28,263 files match their segments and changed nothing");
  // The longest any count can make fits.
  const auto most = std::numeric_limits<std::uint64_t>::max();
  EXPECT_LT(FormatFigures(text, most, most, most), kWordsSize);
  EXPECT_LT(FormatTooLong(text, most,
                          {.segment = std::numeric_limits<long long>::max(), .samples = most}),
            kWordsSize);

  // A file that could not be used: every deed, and a reason too long for
  // the text cut short with the text still closed.
  EXPECT_EQ(said(FormatChanged(text, "pcmbank")), "it changed while pcmbank read it");
  EXPECT_EQ(said(FormatChanged(text, std::string(400, 'x'))).size(), kWordsSize - 1);
  std::array<char, kCannotSize> cannot{};
  const auto deed = [&](FileDeed what, std::string_view reason) {
    return std::string(cannot.data(), FormatCannot(cannot, what, reason));
  };
  EXPECT_EQ(deed(FileDeed::kOpen, "a folder"), "cannot open it (a folder)");
  EXPECT_EQ(deed(FileDeed::kRead, "Input/output error"), "cannot read it (Input/output error)");
  EXPECT_EQ(deed(FileDeed::kReadBack, "x"), "cannot read it back (x)");
  EXPECT_EQ(deed(FileDeed::kWrite, "No space left on device"),
            "cannot write it (No space left on device)");
  EXPECT_EQ(deed(FileDeed::kCreate, "Permission denied"), "cannot create it (Permission denied)");
  const std::string cut = deed(FileDeed::kReadBack, std::string(1000, 'r'));
  EXPECT_EQ(cut.size(), kCannotSize - 1);
  EXPECT_EQ(cut.back(), ')');
  EXPECT_EQ(cannot.back(), '\0');

  // A skipped segment's nearest files, across a run of skipped segments
  // and at the bank's end.
  const auto skipped = [&](long long segment, long long last) {
    return std::string(cannot.data(), FormatSkipped(cannot, {.segment = segment}, last));
  };
  EXPECT_EQ(skipped(5, 300),
            "pcmextract skips segment 5 and writes no file for it; the files nearest it are "
            "Vorlaken0004.wav, segment 4's, and Vorlaken0005.wav, segment 6's");
  EXPECT_EQ(skipped(131, 300),
            "pcmextract skips segment 131 and writes no file for it; the files nearest it are "
            "Vorlaken0093.wav, segment 128's, and Vorlaken0094.wav, segment 137's");
  EXPECT_EQ(skipped(1258, 1258),
            "pcmextract skips segment 1258 and writes no file for it; the file nearest it is "
            "Vorlaken1214.wav, segment 1257's");
}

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
