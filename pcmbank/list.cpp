// pcmbank list, and the files of a folder that replace takes.
#include <array>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "bankplan.h"
#include "bankread.h"
#include "names.h"
#include "pcmbank.h"
#include "process.h"
#include "words.h"

// Returns true only where the scan reached the bank's end and no stop was asked for. Rows are
// printed as segments end, so a read that fails midway leaves the earlier rows on standard output;
// the JSON array is still closed before that failure is reported.
bool ListBank(RowFormat format, const std::string& bank) {
  InputFile input;
  if (!OpenBank(input, bank.c_str())) return false;
  bool first = true;
  if (format == RowFormat::kCsv) Say(std::string(kListHeader).c_str());
  const ScanEnd end = ScanSegments(input, [&](const SegmentCount& count) {
    SegmentRow row;
    row.segment = count.segment;
    row.file = IsSkippedSegment(count.segment) ? 0 : FileOfSegment(count.segment);
    row.offset = count.start;
    row.samples = count.samples;
    // Four bytes over a row: two for the joint (a bracket or comma and its line break) and one for
    // the terminating zero, so that a row of the full kRowSize still fits.
    std::array<char, kRowSize + 4> text{};
    std::size_t at = 0;
    if (format == RowFormat::kJson) {
      const char* joint = first ? "[\n" : ",\n";
      at = std::strlen(joint);
      std::memcpy(text.data(), joint, at);
    }
    first = false;
    at += FormatRow(std::span<char, kRowSize>(text.data() + at, kRowSize), row, format);
    text[at] = '\0';
    Say(text.data());
    return !StopRequested();
  });
  CloseInput(input);
  if (StopRequested()) return false;
  // `first` still set means no segment came, so the array was never opened and is written whole
  // here.
  if (format == RowFormat::kJson) Say(first ? "[]\n" : "\n]\n");
  return ReportScanEnd(end, bank.c_str());
}

// Appends to what the vector already holds, in the order the directory gives, without going into
// subfolders. A listing that fails partway returns false with the names found so far left in the
// vector.
bool FilesInFolder(const std::string& folder, std::vector<Replacement>& replacements) {
  std::error_code error;
  const std::filesystem::path path = PathOf(folder.empty() ? "." : folder);
  for (std::filesystem::directory_iterator entry(path, error), last; !error && entry != last;
       entry.increment(error)) {
    const std::string name = NameOf(entry->path().filename());
    const long long number = FileNumberOf(name);
    if (number > 0) {
      replacements.push_back(
          {SegmentOfFile(number), folder.empty() ? name : NameOf(path / entry->path().filename())});
    }
  }
  if (error) {
    if (folder.empty()) {
      Complain("cannot list the current folder (%s)", error.message().c_str());
    } else {
      Complain("%s: cannot list the folder (%s)", folder.c_str(), error.message().c_str());
    }
    return false;
  }
  return true;
}
