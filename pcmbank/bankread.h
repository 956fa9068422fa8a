// Reading a bank, for the list and the replace alike: opening it (said
// where it cannot be, warned of where it plainly is another kind of file)
// and scanning its segments.
#pragma once

#include <cstdint>
#include <span>

#include "inputfile.h"
#include "pcmbank.h"
#include "wavformat.h"

// The block the bank is read in, one for the run's one pass at a time.
[[nodiscard]] std::span<std::uint8_t> BankBlock();

// Scans the whole bank, calling ended(count) for each segment once its
// length is known. Returns how the scan ended.
template <typename Ended>
ScanEnd ScanSegments(const InputFile& input, Ended&& ended) {
  return ScanStream(input, BankBlock(), AnyBegin, CodesOnly, ended);
}

// Opens the bank of that name to read; says why not.
[[nodiscard]] bool OpenBank(InputFile& input, const char* name = kBankName);

// Whether a scan read the whole bank; says a read that failed.
[[nodiscard]] bool ReportScanEnd(ScanEnd end, const char* name = kBankName);
