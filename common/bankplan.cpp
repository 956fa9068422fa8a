/*
 * Builds the words, file names and list rows printed about a bank's segments, and turns file names
 * back into file numbers. Text goes straight into the caller's fixed-size buffer: each Put helper
 * takes a position and returns the one after what it wrote, so calls nest and the innermost writes
 * first. The helpers do not check for room, so text of unknown length from a caller is cut before
 * it is written. Except for FormatRow, the Format functions end the text with a zero that their
 * returned length leaves out. The looser name parsers rebuild the exact name and leave the verdict
 * to ParseFileName, which checks it against FormatFileName.
 */
#include "bankplan.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "wavformat.h"

namespace {

// Appends text at out; returns the position after it.
char* Put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// At least MinDigits digits, zero-filled.
template <int MinDigits = 1>
char* PutNumber(char* out, std::uint64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 24 digits hold any 64-bit value
  // Zeros only fill up to MinDigits and nothing is ever cut: with MinDigits 4, 42 gives 0042 and
  // 12345 stays 12345.
  for (auto width = end - digits; width < MinDigits; ++width) *out++ = '0';
  return Put(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// A count as people read it: 44,100.
char* PutGrouped(char* out, std::uint64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 24 digits hold any 64-bit value
  for (const char* digit = digits; digit != end; ++digit) {
    // end - digit counts the digits still to write, this one included. In 44100 it is 3 at the
    // third digit, so the comma goes there; the first digit is left out so that 100 does not
    // become ",100".
    if (digit != digits && (end - digit) % 3 == 0) *out++ = ',';
    *out++ = *digit;
  }
  return out;
}

// samples / 16,000 with three decimals, rounded half up.
char* PutSeconds(char* out, std::uint64_t samples) {
  // Sixteen samples make a millisecond. The remainder decides the rounding, because adding 8
  // before dividing could overflow near the top of the range. 301 samples are 18 ms with 13 over,
  // so 19 ms.
  const std::uint64_t milliseconds = samples / 16 + (samples % 16 >= 8 ? 1 : 0);
  out = PutNumber(out, milliseconds / 1000);
  *out++ = '.';
  // The zero fill matters here: without it 19 ms would read as 0.19 and not 0.019.
  return PutNumber<3>(out, milliseconds % 1000);
}

}  // namespace

std::size_t FormatGrouped(std::span<char, kGroupedSize> text, std::uint64_t value) {
  char* out = PutGrouped(text.data(), value);
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

namespace {

// samples and their seconds: "301 samples (0.019 s)".
char* PutLength(char* out, std::uint64_t samples) {
  out = Put(PutGrouped(out, samples), samples == 1 ? " sample (" : " samples (");
  return Put(PutSeconds(out, samples), " s)");
}

// Closes a text in a kWordsSize buffer. The caller must have left one byte for the zero, so out
// may be at most 159 bytes past the start.
std::size_t Ended(std::span<char, kWordsSize> text, char* out) {
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

}  // namespace

std::size_t FormatFigures(std::span<char, kWordsSize> text, std::uint64_t samples,
                          std::uint64_t silence, std::uint64_t clamped) {
  char* out = Put(PutGrouped(text.data(), samples), samples == 1 ? " sample, " : " samples, ");
  out = Put(PutGrouped(out, silence), " of silence after, ");
  return Ended(text, Put(PutGrouped(out, clamped), " brought into range"));
}

std::size_t FormatCutFigures(std::span<char, kWordsSize> text, std::uint64_t samples,
                             std::uint64_t cut, std::uint64_t clamped) {
  char* out = Put(PutGrouped(text.data(), samples), samples == 1 ? " sample, " : " samples, ");
  out = Put(PutSeconds(Put(PutGrouped(out, cut), " cut off its end ("), cut), " s) and its last ");
  // A sound shorter than the fade is faded over its whole length, so the smaller count is the one
  // given: 80 samples read as 5 ms. The division drops any part of a millisecond.
  out = Put(PutNumber(out, std::min(samples, kFadeSamples) / 16), " ms faded out, ");
  return Ended(text, Put(PutGrouped(out, clamped), " brought into range"));
}

std::size_t FormatResizedFigures(std::span<char, kWordsSize> text, const ResizedFigures& figures) {
  const std::uint64_t samples = figures.samples;
  const std::uint64_t before = figures.before;
  char* out = Put(PutGrouped(text.data(), samples), samples == 1 ? " sample, " : " samples, ");
  if (samples == before) {
    out = Put(out, "as long as before, ");
  } else {
    // The counts are unsigned, so the smaller is taken from the larger and the word after it
    // carries the direction: 1,948 samples against 2,597 before is 649 shorter.
    const std::uint64_t moved = samples > before ? samples - before : before - samples;
    out = Put(PutGrouped(out, moved), moved == 1 ? " sample " : " samples ");
    out = Put(out, samples > before ? "longer, " : "shorter, ");
  }
  return Ended(text, Put(PutGrouped(out, figures.clamped), " brought into range"));
}

std::size_t FormatMoved(std::span<char, kWordsSize> text, const BankMoved& bank) {
  // An unchanged length gives the empty text whatever bank.moved holds, so a caller can test the
  // returned length for 0 before printing anything.
  if (bank.before == bank.after) {
    text[0] = '\0';
    return 0;
  }
  char* out = Put(text.data(), "the bank is ");
  out = PutGrouped(out,
                   bank.after > bank.before ? bank.after - bank.before : bank.before - bank.after);
  out = Put(out, bank.after > bank.before ? " bytes longer, and " : " bytes shorter, and ");
  // A first moved segment past the bank's last counts as none. In a bank of 3 segments where only
  // the third changed length, the next offset would be segment 4's, which does not exist.
  if (bank.moved == 0 || bank.moved > bank.segments) {
    return Ended(text, Put(out, "no segment's offset moved"));
  }
  out = Put(PutNumber(Put(out, "the offsets of segment "), static_cast<std::uint64_t>(bank.moved)),
            " and on moved");
  return Ended(text, out);
}

std::size_t FormatTooLong(std::span<char, kWordsSize> text, std::uint64_t samples,
                          const SegmentRow& segment) {
  char* out = Put(PutLength(text.data(), samples), ", longer than segment ");
  // A negative number is raised to 0 first, since the cast to unsigned would turn -1 into a number
  // of twenty digits.
  out = Put(PutNumber(out, static_cast<std::uint64_t>(std::max(segment.segment, 0LL))), " with ");
  out = PutGrouped(out, segment.samples);
  return Ended(text, Put(PutSeconds(Put(out, " ("), segment.samples), " s)"));
}

// Ties the constant to the header arithmetic in WavSizesFit: it must be the very last count that
// fits together with the zero byte. A change to either one alone stops the build here, before the
// message below can give a wrong limit.
static_assert(WavSizesFit(kMostSegmentSamples, Trailer::kZeroByte) &&
              !WavSizesFit(kMostSegmentSamples + 1, Trailer::kZeroByte));

std::size_t FormatTooLongForWav(std::span<char, kWordsSize> text, std::uint64_t samples) {
  char* out = Put(PutLength(text.data(), samples), ", more than a segment may hold (");
  out = PutGrouped(out, kMostSegmentSamples);
  return Ended(text, Put(out, ", the most a WAV file holds)"));
}

// The fixed words alone take 139 of the 160 bytes and the number stands in them twice, so added
// words soon call for a larger kWordsSize.
std::size_t FormatEmptiesLast(std::span<char, kWordsSize> text, long long segment) {
  const auto number = static_cast<std::uint64_t>(std::max(segment, 0LL));
  char* out = Put(PutNumber(Put(text.data(), "segment "), number),
                  " is the bank's last and ends with the file, with no end marker: emptied, "
                  "the bank would have no segment ");
  return Ended(text, Put(PutNumber(out, number), "; give it a sample at least"));
}

std::size_t FormatUnchanged(std::span<char, kWordsSize> text, std::uint64_t files) {
  return Ended(text, Put(PutGrouped(text.data(), files),
                         files == 1 ? " file matches its segment and changed nothing"
                                    : " files match their segments and changed nothing"));
}

// The words, the number and the figures come first in the reckoning of space, and the source's
// name gets what is left. The text before the name takes at most 84 bytes and the figures at most
// 159, so at least 266 of the 512 remain for it.
std::size_t FormatReplaced(std::span<char, kReplacedSize> text, const ReplacedLine& line) {
  char* out =
      PutNumber(Put(text.data(), "Replaced segment "), static_cast<std::uint64_t>(line.segment));
  // FileOfSegment means something only for a segment that is written; for a skipped one it would
  // give a number that belongs to another segment's file.
  if (!IsSkippedSegment(line.segment)) {
    std::array<char, kFileNameSize> name{};
    out = Put(Put(Put(out, " ("), {name.data(), FormatFileName(name, FileOfSegment(line.segment))}),
              ")");
  }
  out = Put(Put(out, line.again ? " again" : ""), " from ");
  // Capped at what a kWordsSize text can hold, which keeps the subtraction for room below from
  // wrapping around.
  const std::string_view figures = line.figures.substr(0, kWordsSize - 1);
  // Room for the name, the ": " and the figures, and the end.
  const std::size_t room =
      static_cast<std::size_t>(text.data() + text.size() - out) - 3 - figures.size();
  std::string_view from = line.from;
  // The three dots count against the room too. With room for 300 bytes, a name of 400 starts at
  // byte 103, and its last 297 bytes follow the dots.
  if (from.size() > room) {
    // Its end kept, which names the file.
    std::size_t start = from.size() - (room - 3);
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves forward to the next
    // character's start. This only shortens the kept part, so it still fits.
    while (start < from.size() && (static_cast<unsigned char>(from[start]) & 0xC0U) == 0x80U) {
      ++start;
    }
    out = Put(out, "...");
    from = from.substr(start);
  }
  out = Put(Put(Put(out, from), ": "), figures);
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

std::size_t FormatNoSuchFile(std::span<char, kWordsSize> text, long long lastFile) {
  char* out = Put(text.data(), "the bank has no such file; ");
  // Files are numbered from 1, so 0 stands for a bank without any, and there is no last name to
  // give.
  if (lastFile == 0) return Ended(text, Put(out, "it has none"));
  std::array<char, kFileNameSize> name{};
  return Ended(text, Put(Put(out, "its last is "),
                         std::string_view(name.data(), FormatFileName(name, lastFile))));
}

std::size_t FormatNotNamed(std::span<char, kWordsSize> text, std::string_view remedy) {
  constexpr std::string_view kNotNamed =
      "not named as pcmextract names its files (Vorlaken0042.wav)";
  // The fixed words take 58 bytes and the zero one, which leaves 101 for the remedy; a longer one
  // loses its end.
  return Ended(
      text, Put(Put(text.data(), kNotNamed), remedy.substr(0, text.size() - 1 - kNotNamed.size())));
}

// Each name gets at most 170 bytes of the 512. Both together with the words and a number of twenty
// digits come to 396, so the zero always has its place. Here a long name keeps its start, unlike
// in FormatReplaced.
std::size_t FormatNamedTwice(std::span<char, kCannotSize> text, long long segment,
                             std::string_view first, std::string_view second) {
  // Each name within a third of the text, so that the words around fit.
  const std::size_t most = text.size() / 3;
  char* out = Put(PutNumber(Put(text.data(), "segment "), static_cast<std::uint64_t>(segment)),
                  " is named twice, by ");
  out = Put(Put(Put(out, first.substr(0, most)), " and by "), second.substr(0, most));
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

std::size_t FormatLooksLike(std::span<char, kWordsSize> text, std::string_view kind,
                            std::string_view done) {
  // The limits of 24 and 12 bytes bound the whole text to 128. The longest kind that KnownFileKind
  // gives has 18 characters, so none of its names is cut; a longer new one would be.
  char* out = Put(Put(text.data(), "looks like "), kind.substr(0, 24));
  out = Put(out, ", which a sound bank is not (a bank has no header); it is ");
  return Ended(text, Put(Put(out, done.substr(0, 12)), " as a bank all the same"));
}

std::size_t FormatCannot(std::span<char, kCannotSize> text, FileDeed deed,
                         std::string_view reason) {
  // Indexed by the value of FileDeed, so the order here must follow the enum's, and a new deed
  // needs its words at the same place.
  static constexpr std::array<std::string_view, 6> kDeeds = {
      "cannot open it (",  "cannot read it (",   "cannot read it back (",
      "cannot write it (", "cannot create it (", "cannot resample it ("};
  char* out = Put(text.data(), kDeeds[static_cast<std::size_t>(deed)]);
  // Two bytes are kept back, for the closing bracket and the zero.
  const auto room = static_cast<std::size_t>(text.data() + text.size() - out) - 2;
  out = Put(out, reason.substr(0, room));
  *out++ = ')';
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

std::size_t FormatChanged(std::span<char, kWordsSize> text, std::string_view reader) {
  char* out = Put(text.data(), "it changed while ");
  // Nine bytes are kept back: eight for " read it" and one for the zero.
  const auto room = static_cast<std::size_t>(text.data() + text.size() - out) - 9;
  return Ended(text, Put(Put(out, reader.substr(0, room)), " read it"));
}

std::size_t FormatSeconds(std::span<char, kSecondsSize> text, std::uint64_t samples) {
  char* out = PutSeconds(text.data(), samples);
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

// A negative number is written as 0, and the name that gives, Vorlaken0000.wav, is one that
// ParseFileName refuses. The longest name, with twenty digits, takes 32 bytes and the zero.
std::size_t FormatFileName(std::span<char, kFileNameSize> name, long long number) {
  char* out = Put(name.data(), kFilePrefix);
  out = PutNumber<4>(out, static_cast<std::uint64_t>(number < 0 ? 0 : number));
  out = Put(out, kFileSuffix);
  *out = '\0';
  return static_cast<std::size_t>(out - name.data());
}

long long ParseFileName(std::string_view name) {
  if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) return 0;
  // The subtraction cannot wrap: the prefix holds no dot, so prefix and suffix cannot overlap, and
  // a name that passed both tests has at least 12 characters.
  const std::string_view digits =
      name.substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size());
  // Eighteen digits always fit a long long, and fewer than four are never written.
  if (digits.size() < 4 || digits.size() > 18) return 0;
  long long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size() || number < 1) return 0;
  // Only the name that the number is written as: no sign, no extra zeros.
  std::array<char, kFileNameSize> canonical{};
  // Writing the number again and comparing catches what the digits alone let through:
  // Vorlaken00042.wav parses as 42, but 42 is written Vorlaken0042.wav, so the result is 0.
  return name == std::string_view(canonical.data(), FormatFileName(canonical, number)) ? number : 0;
}

bool StartsInAnyCase(std::string_view text, std::string_view start) {
  // Only A to Z are folded, whatever the locale, and other bytes, such as those of UTF-8 letters,
  // must match exactly.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (text.size() < start.size()) return false;
  for (std::size_t k = 0; k < start.size(); ++k) {
    if (lower(text[k]) != lower(start[k])) return false;
  }
  return true;
}

long long ParseFileNameLoosely(std::string_view name) {
  if (!StartsInAnyCase(name, kFilePrefix)) return 0;
  std::string_view digits = name.substr(kFilePrefix.size());
  if (digits.size() >= kFileSuffix.size() &&
      StartsInAnyCase(digits.substr(digits.size() - kFileSuffix.size()), kFileSuffix)) {
    digits.remove_suffix(kFileSuffix.size());
  }
  // The digits as pcmextract writes them, at least four, zero-filled.
  if (digits.empty() || digits.size() > 18) return 0;
  // With at most 18 characters between prefix and suffix the rebuilt name takes 30 bytes, so the
  // limit above is also what keeps it within this array.
  std::array<char, kFileNameSize> exact{};
  char* out = Put(Put(exact.data(), kFilePrefix), digits);
  out = Put(out, kFileSuffix);
  return ParseFileName(
      std::string_view(exact.data(), static_cast<std::size_t>(out - exact.data())));
}

long long ParseFileNameInAnyCase(std::string_view name) {
  // The suffix is the only thing checked here, since ParseFileNameLoosely would accept a name
  // without it.
  if (name.size() < kFileSuffix.size() ||
      !StartsInAnyCase(name.substr(name.size() - kFileSuffix.size()), kFileSuffix)) {
    return 0;
  }
  return ParseFileNameLoosely(name);
}

std::size_t FormatOtherSegmentsFile(std::span<char, kCannotSize> text, long long file,
                                    const SegmentRow& named) {
  std::array<char, kFileNameSize> name{};
  const auto number = [](long long value) {
    return static_cast<std::uint64_t>(std::max(value, 0LL));
  };
  char* out = Put(text.data(), std::string_view(name.data(), FormatFileName(name, file)));
  // File 5 belongs to segment 6, because segment 5 is skipped and the later files each move up by
  // one.
  const long long its = SegmentOfFile(file);
  out = Put(PutNumber(Put(out, " is segment "), number(its)),
            "'s file: name it alone to replace segment ");
  out =
      Put(PutNumber(out, number(its)), ", or copy it to another name to put its sound in segment ");
  out = PutNumber(out, number(named.segment));
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

std::size_t FormatSkipped(std::span<char, kCannotSize> text, const SegmentRow& skipped,
                          long long lastSegment) {
  const long long segment = skipped.segment;
  const auto number = [](long long value) {
    return static_cast<std::uint64_t>(std::max(value, 0LL));
  };
  const auto fileOf = [&](char* out, long long written) {
    std::array<char, kFileNameSize> name{};
    out = Put(out, std::string_view(name.data(), FormatFileName(name, FileOfSegment(written))));
    return Put(PutNumber(Put(out, ", segment "), number(written)), "'s");
  };
  // Looks both ways for the nearest written segments, stepping over runs of skipped ones. For
  // segment 7 these are 6 and 9, as 8 is skipped too, with files 5 and 6. Before ends at 0 if
  // there is none, and after may lie past the bank's end, so both are tested before use.
  long long before = segment - 1;
  while (before >= 1 && IsSkippedSegment(before)) --before;
  const long long after = FirstWrittenFrom(segment + 1);
  char* out = Put(PutNumber(Put(text.data(), "pcmextract skips segment "), number(segment)),
                  " and writes no file for it");
  if (before >= 1 && after <= lastSegment) {
    out = Put(fileOf(Put(out, "; the files nearest it are "), before), ", and ");
    out = fileOf(out, after);
  } else if (before >= 1 || after <= lastSegment) {
    out = fileOf(Put(out, "; the file nearest it is "), before >= 1 ? before : after);
  }
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

// The row is not zero-terminated, so the caller must go by the returned length. Numbers are
// written without grouping, since a comma would split a CSV column and is not valid in a JSON
// number. The longest JSON row takes 177 of the 192 bytes.
std::size_t FormatRow(std::span<char, kRowSize> row, const SegmentRow& segment, RowFormat format) {
  std::array<char, kFileNameSize> file{};
  // A skipped segment has file 0 and so an empty name, which becomes an empty CSV column or a JSON
  // null.
  const std::size_t fileLength = segment.file > 0 ? FormatFileName(file, segment.file) : 0;
  const std::string_view name(file.data(), fileLength);
  const auto segmentNumber = static_cast<std::uint64_t>(segment.segment);
  char* out = row.data();
  if (format == RowFormat::kCsv) {
    out = PutNumber(out, segmentNumber);
    out = Put(Put(out, ","), name);
    out = PutNumber(Put(out, ","), segment.offset);
    out = PutNumber(Put(out, ","), segment.samples);
    out = PutSeconds(Put(out, ","), segment.samples);
    out = Put(out, "\n");
  } else {
    out = PutNumber(Put(out, "  {\"segment\": "), segmentNumber);
    out = Put(out, ", \"file\": ");
    // The name is made of the prefix, digits and the suffix only, so it needs no escaping inside
    // the quotes.
    out = fileLength > 0 ? Put(Put(Put(out, "\""), name), "\"") : Put(out, "null");
    out = PutNumber(Put(out, ", \"offset\": "), segment.offset);
    out = PutNumber(Put(out, ", \"samples\": "), segment.samples);
    out = PutSeconds(Put(out, ", \"seconds\": "), segment.samples);
    out = Put(out, "}");
  }
  return static_cast<std::size_t>(out - row.data());
}

// Compares the words themselves, so these must stay letter for letter as KnownFileKind gives them,
// and a sound format added there must be added here too.
bool IsSoundKind(std::string_view kind) {
  return kind == "a WAV file" || kind == "an Ogg file" || kind == "a FLAC file" ||
         kind == "an MP3 file" || kind == "an RF64 sound file";
}

std::string_view KnownFileKind(std::span<const std::uint8_t> start) {
  // The length is tested first, so a short or empty start matches nothing and is never read past
  // its end. The magic's characters are compared as unsigned bytes, because a char such as 0x89
  // may be negative.
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return start.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), start.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  struct Kind {
    std::string_view magic;
    std::size_t at;
    std::string_view name;
  };
  static constexpr std::array<Kind, 11> kKinds{{
      {"WAVE", 8, "a WAV file"},  // after "RIFF" and a size, checked below
      {"\x89PNG\r\n\x1a\n", 0, "a PNG image"},
      {"\xff\xd8\xff", 0, "a JPEG image"},
      {"PK\x03\x04", 0, "a zip archive"},
      {"PK\x05\x06", 0, "a zip archive"},
      {"OggS", 0, "an Ogg file"},
      {"fLaC", 0, "a FLAC file"},
      {"ID3", 0, "an MP3 file"},
      {"%PDF-", 0, "a PDF document"},
      {"\x1f\x8b", 0, "a gzip file"},
      {"RF64", 0, "an RF64 sound file"},
  }};
  for (const Kind& kind : kKinds) {
    // Any entry with a place other than 0 also needs "RIFF" at the start; today that is WAVE
    // alone, since other formats share the RIFF container. Its magic ends at byte 12, which is
    // what sets kKindBytes.
    if ((kind.at == 0 || starts("RIFF")) && starts(kind.magic, kind.at)) return kind.name;
  }
  // An MP3 frame without a tag: eleven bits of sync, then a version, layer,
  // bit rate and sample rate that are none of the reserved values.
  if (start.size() >= 4 && start[0] == 0xFF && (start[1] & 0xE0) == 0xE0 &&
      ((start[1] >> 3) & 3) != 1 && ((start[1] >> 1) & 3) != 0 && (start[2] >> 4) != 0 &&
      (start[2] >> 4) != 0xF && ((start[2] >> 2) & 3) != 3 && (start[3] & 3) != 2) {
    // A start of FF FB 90 00 gets here: version bits 3, layer bits 1, bit rate 9 and sample rate
    // 0. A run of FF bytes does not, as its bit rate of F is refused.
    return "an MP3 file";
  }
  return {};
}
