// The plan of a sound bank that every front end shares: which segments are
// written to files and which are skipped, what each file is named,
// and the line that describes a segment in a bank's list.
//
// Segments are numbered from 1, the segment after the first end marker;
// files from 1 over the segments that are written.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Segments that are not written, in rising order, then the terminator 0.
constexpr std::array<std::int32_t, 45> SkippedSegments = {
    5,  7,  8,  10, 12, 14,  16,  18,  20,  22,  24,  26,  28,  30,   32,
    34, 36, 38, 40, 42, 44,  46,  48,  50,  52,  54,  56,  59,  64,   72,
    76, 81, 83, 89, 92, 129, 130, 131, 132, 133, 134, 135, 136, 1258, 0,
};

[[nodiscard]] constexpr bool IsSkippedSegment(long long segment) {
  for (const std::int32_t entry : SkippedSegments) {
    if (entry == segment) return true;
    if (entry == 0) return false;
  }
  return false;
}

// The first segment from this one on that pcmextract writes to a file.
[[nodiscard]] constexpr long long FirstWrittenFrom(long long segment) {
  while (IsSkippedSegment(segment)) ++segment;
  return segment;
}

// The segment that file number (from 1) is written from.
[[nodiscard]] constexpr long long SegmentOfFile(long long number) {
  long long segment = number;
  for (const std::int32_t entry : SkippedSegments) {
    if (entry == 0 || entry > segment) break;
    ++segment;
  }
  return segment;
}

// The file that a segment that is not skipped is written to.
[[nodiscard]] constexpr long long FileOfSegment(long long segment) {
  long long number = segment;
  for (const std::int32_t entry : SkippedSegments) {
    if (entry == 0 || entry > segment) break;
    --number;
  }
  return number;
}

// The name of file number (from 1): at least four digits, zero-filled; 40
// bytes hold any number and the terminating zero.
inline constexpr std::size_t kFileNameSize = 40;
inline constexpr std::string_view kFilePrefix = "Vorlaken";
inline constexpr std::string_view kFileSuffix = ".wav";

// Writes the name, zero-terminated; returns its length.
std::size_t FormatFileName(std::span<char, kFileNameSize> name, long long number);

// The file number that a name (without folders) stands for, where it is
// exactly the name FormatFileName gives; else 0.
[[nodiscard]] long long ParseFileName(std::string_view name);

// A length in seconds, samples / 16,000 with three decimals, rounded half up
// from the exact count, so that every front end prints the same text;
// zero-terminated. Returns its length.
inline constexpr std::size_t kSecondsSize = 32;
std::size_t FormatSeconds(std::span<char, kSecondsSize> text, std::uint64_t samples);

// A count as people read it, "44,100", zero-terminated; 32 bytes hold any.
// Returns its length.
inline constexpr std::size_t kGroupedSize = 32;
std::size_t FormatGrouped(std::span<char, kGroupedSize> text, std::uint64_t value);

// The words every front end uses for a replacement, zero-terminated, each
// returning its length; names are the caller's to put before them.
inline constexpr std::size_t kWordsSize = 160;

// What a replacement did: "1,948 samples, 649 of silence after, 1,095
// brought into range".
std::size_t FormatFigures(std::span<char, kWordsSize> text, std::uint64_t samples,
                          std::uint64_t silence, std::uint64_t clamped);

// What a sound cut to fit its segment did: "1,058 samples, 311 cut off its
// end (0.019 s) and its last 10 ms faded out, 0 brought into range".
std::size_t FormatCutFigures(std::span<char, kWordsSize> text, std::uint64_t samples,
                             std::uint64_t cut, std::uint64_t clamped);

// What a resized segment's new sound did: "1,948 samples, 649 samples
// shorter, 1,095 brought into range" ("longer", "as long as before").
struct ResizedFigures {
  std::uint64_t samples = 0;  // the sound's
  std::uint64_t before = 0;   // the segment's old length
  std::uint64_t clamped = 0;
};
std::size_t FormatResizedFigures(std::span<char, kWordsSize> text, const ResizedFigures& figures);

// How a resized bank's length and offsets moved: "the bank is 1,234 bytes
// longer, and the offsets of segment 72 and on moved" ("shorter"; "no
// segment's offset moved" where only the last one changed; "" where
// nothing moved).
struct BankMoved {
  std::uint64_t before = 0;  // the old bank's length
  std::uint64_t after = 0;   // the new one's
  long long moved = 0;       // the first segment whose offset moved; 0 for none
  long long segments = 0;    // how many the bank has
};
std::size_t FormatMoved(std::span<char, kWordsSize> text, const BankMoved& bank);

// Files that changed nothing: "256 files match their segments and changed
// nothing".
std::size_t FormatUnchanged(std::span<char, kWordsSize> text, std::uint64_t files);

// The line a replaced segment gets: "Replaced segment 3 (Vorlaken0003.wav)
// from edit.wav: " and the figures; a skipped segment has no file to name,
// and "again" follows the number where the segment's replacement is
// replaced. A source's name too long for the text keeps its end, which
// names the file, after "...", from a character's start.
struct ReplacedLine {
  long long segment = 0;
  std::string_view from;     // the sound's file, as the user named it
  std::string_view figures;  // FormatFigures' or FormatResizedFigures' words
  bool again = false;
};
inline constexpr std::size_t kReplacedSize = 512;
std::size_t FormatReplaced(std::span<char, kReplacedSize> text, const ReplacedLine& line);

// What could not be done with a file, in the words every front end puts
// after its name: "cannot read it (Input/output error)". A reason too long
// for the text is cut short.
enum class FileDeed { kOpen, kRead, kReadBack, kWrite, kCreate, kResample };
inline constexpr std::size_t kCannotSize = 512;
std::size_t FormatCannot(std::span<char, kCannotSize> text, FileDeed deed, std::string_view reason);

// A file that is not as it was when it was first read: "it changed while
// pcmbank read it", the reader named as the front end calls itself.
std::size_t FormatChanged(std::span<char, kWordsSize> text, std::string_view reader);

// The words a front end puts after a file's name where the bank has no
// file of that name: "the bank has no such file; its last is
// Vorlaken2745.wav", or "...; it has none" (lastFile 0).
std::size_t FormatNoSuchFile(std::span<char, kWordsSize> text, long long lastFile);

// A file not named as pcmextract names its files, then what the front end
// offers instead: "not named as pcmextract names its files
// (Vorlaken0042.wav); name its segment as SEGMENT=FILE" (remedy "; name its
// segment as SEGMENT=FILE").
std::size_t FormatNotNamed(std::span<char, kWordsSize> text, std::string_view remedy);

// Two files for one segment: "segment 6 is named twice, by a.wav and by
// b.wav"; names too long for the text are cut short.
std::size_t FormatNamedTwice(std::span<char, kCannotSize> text, long long segment,
                             std::string_view first, std::string_view second);

// A file plainly of another kind (KnownFileKind), taken as a bank all the
// same, the front end's verb for what it does with it ("read", "listed"):
// "looks like a PNG image, which a sound bank is not (a bank has no
// header); it is read as a bank all the same".
std::size_t FormatLooksLike(std::span<char, kWordsSize> text, std::string_view kind,
                            std::string_view done);

// Where the resampler's state cannot be had.
inline constexpr std::string_view kNoMemoryToResample = "no memory to resample it";

// The columns of a bank's list, one row a segment.
inline constexpr std::string_view kListHeader = "segment,file,offset,samples,seconds\n";

struct SegmentRow {
  long long segment = 0;
  long long file = 0;        // 0 for a skipped segment
  std::uint64_t offset = 0;  // of the segment's first code in the bank
  std::uint64_t samples = 0;
};

enum class RowFormat { kCsv, kJson };

// Why a sound of `samples` does not fit the segment: "301 samples (0.019 s),
// longer than segment 1 with 300 (0.019 s)".
std::size_t FormatTooLong(std::span<char, kWordsSize> text, std::uint64_t samples,
                          const SegmentRow& segment);

// The most samples a segment may take, as words give it: those whose file
// of pcmextract's still fits its header (WavSizesFit, with its zero byte).
inline constexpr std::uint64_t kMostSegmentSamples = 4'294'967'258;

// Why a sound of `samples` cannot take its segment's place whatever its
// length: "4,294,967,400 samples (268,435.463 s), more than a segment may
// hold (4,294,967,258, the most a WAV file holds)".
std::size_t FormatTooLongForWav(std::span<char, kWordsSize> text, std::uint64_t samples);

// Why an empty sound cannot take the place of the bank's last segment
// where the bank ends with its codes, no end marker after them: the new
// bank would end with the marker before it, and have no such segment.
std::size_t FormatEmptiesLast(std::span<char, kWordsSize> text, long long segment);

// Whether text starts as start does, in any ASCII letter case.
[[nodiscard]] bool StartsInAnyCase(std::string_view text, std::string_view start);

// The file number a name stands for where it is meant as one of
// pcmextract's, written in any letter case, with or without ".wav"
// ("vorlaken0005", "VORLAKEN0005.WAV"); else 0.
[[nodiscard]] long long ParseFileNameLoosely(std::string_view name);

// The file number a name stands for where a file system that ignores letter
// case (Windows') takes it for one of pcmextract's: as FormatFileName gives
// it in any case, ".wav" included ("vorlaken0042.WAV"); else 0.
[[nodiscard]] long long ParseFileNameInAnyCase(std::string_view name);

// Why SEGMENT=FILE is refused where FILE is named as pcmextract names
// another segment's file (named.segment the one it was named for), so that
// a file's number is never taken for a segment's: "Vorlaken0005.wav is
// segment 6's file: name it alone to replace segment 6, or copy it to
// another name to put its sound in segment 5".
std::size_t FormatOtherSegmentsFile(std::span<char, kCannotSize> text, long long file,
                                    const SegmentRow& named);

// Why a skipped segment is not taken by its number alone, where the
// number may be meant as a file's: "pcmextract skips segment 5 and writes
// no file for it; the files nearest it are Vorlaken0004.wav, segment 4's,
// and Vorlaken0005.wav, segment 6's" (only the one before where the bank,
// of lastSegment segments, has no written segment after it).
std::size_t FormatSkipped(std::span<char, kCannotSize> text, const SegmentRow& skipped,
                          long long lastSegment);

// Room for any row in either format.
inline constexpr std::size_t kRowSize = 192;

// Writes one row: a CSV line with its line end, or a JSON object alone,
// which the caller joins to the next with a comma and a line end; seconds
// as FormatSeconds gives them. Returns its length.
std::size_t FormatRow(std::span<char, kRowSize> row, const SegmentRow& segment, RowFormat format);

// How many of a file's first bytes KnownFileKind needs.
inline constexpr std::size_t kKindBytes = 12;

// What a file that starts with these bytes plainly is, told by the header
// its format begins with ("a WAV file", "a PNG image", ...), or empty where
// it starts as none of them does. A sound bank has no header, so any bytes
// can be read as one; this names only what is plainly something else.
[[nodiscard]] std::string_view KnownFileKind(std::span<const std::uint8_t> start);

// Whether a kind KnownFileKind gives is a sound's (WAV, Ogg, FLAC, MP3),
// which a front end puts back rather than opens as a bank.
[[nodiscard]] bool IsSoundKind(std::string_view kind);
