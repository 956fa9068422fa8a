// pcmbank: lists the segments of SNDBANK1.DAT and puts edited sounds back
// into a new bank, every other byte copied through unchanged.
#pragma once

#include <string>
#include <vector>

#include "bankplan.h"

// Exit statuses beside 0 and 1.
inline constexpr int kUsageError = 2;

// Prints the bank's list on standard output. Returns whether the whole bank
// was read.
[[nodiscard]] bool ListBank(RowFormat format);

// A sound to put in place of a segment's: the file, and the segment it
// replaces.
struct Replacement {
  long long segment = 0;
  std::string file;
  bool byNumber = false;  // named as SEGMENT=FILE, not by the file's name
};

// Writes the bank with these sounds in place to output, where no reader
// sees it until it has been read back and checked against the bank, then
// puts it in place in one step; in place, the bank itself is output, and
// the old bank is kept as SNDBANK1.BAK first. Every segment is named at most
// once. With dither, samples between two 8-bit steps are dithered, not
// rounded. Returns whether the new bank was put in place.
[[nodiscard]] bool ReplaceSegments(std::vector<Replacement> replacements, const char* output,
                                   bool inPlace, bool dither);

// The Replacement for every file in the current folder named as pcmextract
// names its files, in segment order.
[[nodiscard]] bool FilesInFolder(std::vector<Replacement>& replacements);
