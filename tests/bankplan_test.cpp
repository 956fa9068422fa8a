/*
 * Checks how segments and files are numbered against each other, and how names, table rows and
 * messages are worded, mostly against literal expected text. The formatters fill an array of the
 * caller's and return the length written; small lambdas copy that much into a std::string at once,
 * since the next call writes over the same array. The parsers go the other way and give 0 for a
 * name they refuse. Seconds are worked out at 16,000 samples each. The tests share no state, so
 * they can run in any order.
 */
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

// Recounts the files from IsSkippedSegment alone and holds both mappings to that count, so the
// three functions must agree on which segments are skipped.
TEST(BankPlan, FilesAndSegmentsMapBothWaysAroundEveryListedSegment) {
  long long file = 0;
  for (long long segment = 1; segment <= 3000; ++segment) {
    // A skipped segment must not advance the count: with segment 5 skipped, segment 4 is file 4
    // and segment 6 is file 5.
    if (IsSkippedSegment(segment)) continue;
    ++file;
    EXPECT_EQ(SegmentOfFile(file), segment) << "file " << file;
    EXPECT_EQ(FileOfSegment(segment), file) << "segment " << segment;
  }
}

TEST(BankPlan, FileNamesParseOnlyAsTheyAreWritten) {
  std::array<char, kFileNameSize> name{};
  for (const long long number : {1LL, 42LL, 9999LL, 10000LL, 1234567LL}) {
    // The view points into name, so it holds only until the next pass formats another number
    // there.
    const std::string_view written(name.data(), FormatFileName(name, number));
    EXPECT_EQ(ParseFileName(written), number) << written;
  }
  // Relies on 1234567 being the loop's last number, whose name the array still holds. Four digits
  // are a minimum width, so longer numbers are written in full.
  EXPECT_EQ(std::string(name.data()), "Vorlaken1234567.wav");
  // One departure each: too few digits, too much padding, number zero, a sign, a wrong case in the
  // stem or the extension, something after the extension, and no number at all.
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
  // Loose about case and a missing .wav, but not about padding, a bare final dot, or text before
  // or after the name.
  for (const char* other : {"Vorlaken42", "vorlaken00042.wav", "Vorlaken0042.wav.bak",
                            "Vorlaken0042.", "Vorlaken", "xVorlaken0042", "Vorlaken0000"}) {
    EXPECT_EQ(ParseFileNameLoosely(other), 0) << other;
  }
  // As a file system that ignores case names them: the whole name, .wav too.
  EXPECT_EQ(ParseFileNameInAnyCase("vorlaken0042.WAV"), 42);
  // The last two come close to the extension, one a letter short and one with a wrong last letter,
  // so all of .wav has to be compared.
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
  // The fields are segment, file, offset and samples: 1000 / 16000 is 0.0625, which rounds up to
  // 0.063.
  EXPECT_EQ(row({6, 5, 9143, 1000}, RowFormat::kCsv), "6,Vorlaken0005.wav,9143,1000,0.063\n");
  // File 0 means that the segment has no file, and leaves the column empty. 7 samples are
  // 0.0004375 s, just under the half that 8 samples (0.0005 s) reach in the next row.
  EXPECT_EQ(row({5, 0, 13, 7}, RowFormat::kCsv), "5,,13,7,0.000\n");
  EXPECT_EQ(row({1, 1, 13, 8}, RowFormat::kCsv), "1,Vorlaken0001.wav,13,8,0.001\n");
  EXPECT_EQ(row({2, 2, 0, 84731934}, RowFormat::kCsv), "2,Vorlaken0002.wav,0,84731934,5295.746\n");
  // In JSON the missing file is null, and the row ends at its brace, with neither comma nor
  // newline, unlike a CSV row.
  EXPECT_EQ(row({5, 0, 13, 16000}, RowFormat::kJson),
            R"(  {"segment": 5, "file": null, "offset": 13, "samples": 16000, "seconds": 1.000})");
}

// A format chunk body: tag, channels, rate, byte rate, block align, bits,
// and for an extensible one its extension with the subformat's tag.

TEST(BankPlan, ReplacementsAreWordedAsEveryFrontEndSaysThem) {
  std::array<char, kWordsSize> text{};
  const auto said = [&](std::size_t length) { return std::string(text.data(), length); };
  EXPECT_EQ(said(FormatFigures(text, 1948, 649, 1095)),
            "1,948 samples, 649 of silence after, 1,095 brought into range");
  EXPECT_EQ(said(FormatFigures(text, 1, 0, 0)),
            "1 sample, 0 of silence after, 0 brought into range");
  // 301 and 300 samples are 0.0188 s and 0.01875 s, both shown as 0.019, so only the sample counts
  // tell them apart.
  EXPECT_EQ(said(FormatTooLong(text, 301, {.segment = 1, .samples = 300})),
            "301 samples (0.019 s), longer than segment 1 with 300 (0.019 s)");
  EXPECT_EQ(said(FormatTooLong(text, 1, {.segment = 1258, .samples = 0})),
            "1 sample (0.000 s), longer than segment 1258 with 0 (0.000 s)");
  // The 311 samples cut are 0.0194 s. The fade is named as 10 ms, which is 160 samples, because
  // 1,058 are left to hold it.
  EXPECT_EQ(said(FormatCutFigures(text, 1058, 311, 0)),
            "1,058 samples, 311 cut off its end (0.019 s) and its last 10 ms faded out, 0 brought "
            "into range");
  // Only 50 samples are left, 3.125 ms, so the fade named shrinks from 10 ms to 3.
  EXPECT_EQ(said(FormatCutFigures(text, 50, 1, 2)),
            "50 samples, 1 cut off its end (0.000 s) and its last 3 ms faded out, 2 brought into "
            "range");
  EXPECT_EQ(said(FormatUnchanged(text, 1)), "1 file matches its segment and changed nothing");
  EXPECT_EQ(said(FormatUnchanged(text, 28263)),
            "28,263 files match their segments and changed nothing");
  // The line of a replaced segment: its file named, none for a skipped
  // one; a long name of two-byte characters cut at a character's start,
  // the figures whole.
  std::array<char, kReplacedSize> line{};
  const auto replaced = [&](const ReplacedLine& what) {
    return std::string(line.data(), FormatReplaced(line, what));
  };
  EXPECT_EQ(replaced({.segment = 3,
                      .from = "edit.wav",
                      .figures = "1 sample, 0 of silence after, 0 brought into range"}),
            "Replaced segment 3 (Vorlaken0003.wav) from edit.wav: 1 sample, 0 of silence after, 0 "
            "brought into range");
  // Segment 5 is skipped and has no file, so no name in brackets follows its number.
  EXPECT_EQ(replaced({.segment = 5, .from = "a/b.wav", .figures = "x", .again = true}),
            "Replaced segment 5 again from a/b.wav: x");
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "\xC3\xA9";
  // The longest figures a kWordsSize array can hold beside its terminator, which leaves the source
  // name the least room.
  const std::string figures(kWordsSize - 1, 'f');
  // The names are 806 and 807 bytes long; the second starts with a lone lead byte, so its
  // characters begin at odd offsets.
  for (const std::string& from : {accents + "/x.wav", "\xC3" + accents + "/x.wav"}) {
    const std::string cut = replaced({.segment = 6, .from = from, .figures = figures});
    EXPECT_LT(cut.size(), kReplacedSize);
    EXPECT_EQ(line.at(cut.size()), '\0');
    // Steps over the nine characters of the marker to the first byte kept. If the marker is
    // missing, npos + 9 wraps round to 8, which no real match can give, and the assertion below
    // compares with that same wrapped sum.
    const std::size_t name = cut.find(" from ...") + 9;
    ASSERT_NE(name, std::string::npos + 9);
    // What lies between the dots and the figures; the 2 is the colon and space before them.
    const std::string kept = cut.substr(name, cut.size() - name - figures.size() - 2);
    EXPECT_GT(kept.size(), 200U);
    EXPECT_EQ(kept, from.substr(from.size() - kept.size()));
    // 0xC3 leads each two-byte character and 0xA9 ends it, so a cut through a character would show
    // 0xA9 here.
    EXPECT_EQ(static_cast<unsigned char>(kept[0]), 0xC3U);
    EXPECT_EQ(cut.substr(name + kept.size()), ": " + figures);
  }

  // The longest any count can make fits.
  const auto most = std::numeric_limits<std::uint64_t>::max();
  // The largest count takes 26 characters, 20 digits and 6 commas. The length must stay below the
  // array's size to leave room for the terminator.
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
  // The text fills the array up to its terminator, and the closing bracket is still its last
  // character, so it is the reason that gives way.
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
  // Files 93 and 94 belong to segments 128 and 137, so 129 to 136 are all skipped and the search
  // has to pass over several on both sides.
  EXPECT_EQ(skipped(131, 300),
            "pcmextract skips segment 131 and writes no file for it; the files nearest it are "
            "Vorlaken0093.wav, segment 128's, and Vorlaken0094.wav, segment 137's");
  // The skipped segment is also the bank's last, so there is no file after it and the wording
  // turns to the singular.
  EXPECT_EQ(skipped(1258, 1258),
            "pcmextract skips segment 1258 and writes no file for it; the file nearest it is "
            "Vorlaken1214.wav, segment 1257's");
}

TEST(BankPlan, KnownFileKindsAreNamedAndBankBytesAreNot) {
  const auto kind = [](std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return std::string(KnownFileKind(bytes));
  };
  // The WAV entry needs its length of 16: a plain literal would end at its first zero byte, before
  // WAVE. The two entries that begin ff fb differ in the bit rate, the upper half of the third
  // byte: 9 is a valid index, 15 is not. An empty expected name means that no kind is recognised.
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
