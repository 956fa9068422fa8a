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
};

// Writes the bank with these sounds in place to output, under a temporary
// name first, checked against the bank before it takes its name. Every
// segment is named at most once. Returns whether the new bank was written.
[[nodiscard]] bool ReplaceSegments(std::vector<Replacement> replacements, const char* output);

// The Replacement for every file in the current folder named as pcmextract
// names its files, in segment order.
[[nodiscard]] bool FilesInFolder(std::vector<Replacement>& replacements);
