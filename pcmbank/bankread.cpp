#include "bankread.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "bankplan.h"
#include "process.h"
#include "words.h"

namespace {

// Any bytes can be read as a bank, but one that starts as another format
// plainly is (a sound picked by mistake) is read after a warning. A bank
// that cannot be read twice (a pipe) is not looked at.
void WarnOfKind(const InputFile& input, const char* name) {
  std::array<std::uint8_t, kKindBytes> start{};
  if (!SeekInput(input, 0)) return;
  const std::ptrdiff_t length = ReadFully(input, start);
  if (!SeekInput(input, 0) || length <= 0) return;
  const std::string_view kind =
      KnownFileKind(std::span(start).first(static_cast<std::size_t>(length)));
  if (kind.empty()) return;
  std::array<char, kWordsSize> looks{};
  (void)FormatLooksLike(looks, kind, "read");
  Complain("warning: %s %s", name, looks.data());
}

}  // namespace

std::span<std::uint8_t> BankBlock() {
  alignas(kPageSize) static std::uint8_t block[kScanBlockSize];
  return block;
}

bool OpenBank(InputFile& input, const char* name) {
  errno = 0;
  if (OpenInput(input, name)) {
    WarnOfKind(input, name);
    return true;
  }
  if (!StopRequested()) {
    std::array<char, kCannotSize> what{};
    (void)FormatCannot(what, FileDeed::kOpen, errno == 0 ? "a folder" : ErrorText());
    // The bank's own name, not found, is most often a run in another folder.
    const bool own = std::strcmp(name, kBankName) == 0 && errno == ENOENT;
    Complain("%s: %s%s", name, what.data(),
             own ? "; run pcmbank in the folder that holds the bank" : "");
  }
  return false;
}

bool ReportScanEnd(ScanEnd end, const char* name) {
  if (end == ScanEnd::kReadFailed) Cannot(name, FileDeed::kRead, ErrorText());
  return end == ScanEnd::kEndOfInput;
}
