#include "bankplan.h"

#include <algorithm>
#include <charconv>

namespace {

// Appends text at out; returns the position after it.
char* Put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// At least MinDigits digits, zero-filled.
template <int MinDigits = 1>
char* PutNumber(char* out, std::uint64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 24 digits hold any 64-bit value
  for (auto width = end - digits; width < MinDigits; ++width) *out++ = '0';
  return Put(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// samples / 16,000 with three decimals, rounded half up.
char* PutSeconds(char* out, std::uint64_t samples) {
  const std::uint64_t milliseconds = samples / 16 + (samples % 16 >= 8 ? 1 : 0);
  out = PutNumber(out, milliseconds / 1000);
  *out++ = '.';
  return PutNumber<3>(out, milliseconds % 1000);
}

}  // namespace

std::size_t FormatSeconds(std::span<char, kSecondsSize> text, std::uint64_t samples) {
  char* out = PutSeconds(text.data(), samples);
  *out = '\0';
  return static_cast<std::size_t>(out - text.data());
}

std::size_t FormatFileName(std::span<char, kFileNameSize> name, long long number) {
  char* out = Put(name.data(), kFilePrefix);
  out = PutNumber<4>(out, static_cast<std::uint64_t>(number < 0 ? 0 : number));
  out = Put(out, kFileSuffix);
  *out = '\0';
  return static_cast<std::size_t>(out - name.data());
}

long long ParseFileName(std::string_view name) {
  if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) return 0;
  const std::string_view digits =
      name.substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size());
  if (digits.size() < 4 || digits.size() > 18) return 0;
  long long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size() || number < 1) return 0;
  // Only the name that the number is written as: no sign, no extra zeros.
  std::array<char, kFileNameSize> canonical{};
  return name == std::string_view(canonical.data(), FormatFileName(canonical, number)) ? number : 0;
}

std::size_t FormatRow(std::span<char, kRowSize> row, const SegmentRow& segment, RowFormat format) {
  std::array<char, kFileNameSize> file{};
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
    out = fileLength > 0 ? Put(Put(Put(out, "\""), name), "\"") : Put(out, "null");
    out = PutNumber(Put(out, ", \"offset\": "), segment.offset);
    out = PutNumber(Put(out, ", \"samples\": "), segment.samples);
    out = PutSeconds(Put(out, ", \"seconds\": "), segment.samples);
    out = Put(out, "}");
  }
  return static_cast<std::size_t>(out - row.data());
}
