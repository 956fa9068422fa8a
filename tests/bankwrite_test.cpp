// The bank writer: codes, segments written over, resized, read back and checked.
#include "bankwrite.h"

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

}  // namespace
