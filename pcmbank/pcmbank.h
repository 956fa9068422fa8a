// pcmbank: lists the segments of SNDBANK1.DAT and puts edited sounds back
// into a new bank, every other byte copied through unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bankplan.h"

// The file number a name stands for as this system's names go: in any
// letter case on Windows, whose file system ignores it; exactly elsewhere.
[[nodiscard]] inline long long FileNumberOf(std::string_view name) {
#ifdef _WIN32
  return ParseFileNameInAnyCase(name);
#else
  return ParseFileName(name);
#endif
}

// The name that stands for standard input as a sound: 71=- .
inline constexpr std::string_view kStandardInput = "-";

// The new bank where --output names none, and the old bank's backup where
// --in-place is given no --backup.
inline constexpr const char* kNewBankName = "SNDBANK1.NEW";
inline constexpr const char* kBackupName = "SNDBANK1.BAK";

// Exit statuses beside 0 and 1.
inline constexpr int kUsageError = 2;

// Prints the list of the bank of that name (SNDBANK1.DAT, the new one, a
// backup) on standard output. Returns whether the whole bank was read.
[[nodiscard]] bool ListBank(RowFormat format, const std::string& bank);

// A sound to put in place of a segment's: the file, and the segment it
// replaces.
struct Replacement {
  long long segment = 0;
  std::string file;
  bool byNumber = false;      // named as SEGMENT=FILE, not by the file's name
  bool skippedMeant = false;  // named as skippedSEGMENT=FILE: a skipped segment, plainly
};

// How a skipped segment is named where it is plainly meant, before its
// number: skipped5=FILE.
inline constexpr std::string_view kSkippedPrefix = "skipped";

// Where the new bank goes: output, or with inPlace the bank itself, whose
// old file is kept first under backup (empty: SNDBANK1.BAK beside it).
struct Destination {
  std::string output;
  bool inPlace = false;
  std::string backup;
};

// Writes the bank with these sounds in place to the destination, where no
// reader sees it until it has been read back and checked against the bank,
// then puts it in place in one step. In place, one run at a time, only while
// the bank is still the file that was read, and never where nothing changes.
// Every segment is named at most once. Returns whether it ended as asked,
// with done saying what stays (for a run whose console was lost).
// How sounds go in: dithered or rounded to 8 bits; within their segments'
// lengths, or (resize) each segment taking its sound's length.
struct Edit {
  bool dither = false;
  bool resize = false;
  bool trim = false;  // a longer sound cut to its segment, its end faded out
};

[[nodiscard]] bool ReplaceSegments(std::vector<Replacement> replacements,
                                   const Destination& destination, const Edit& edit,
                                   std::string& done);

// Adds the Replacement for every file in the folder (empty: the current
// one) named as pcmextract names its files.
[[nodiscard]] bool FilesInFolder(const std::string& folder, std::vector<Replacement>& replacements);
