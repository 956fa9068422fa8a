/*
 * Condenses byte streams into 64-bit digests and compares them, so two banks can be matched
 * without holding either in memory. AddToDigest takes bytes in pieces of any size, DigestValue
 * finishes a copy, and the comparisons and FormatIdentity work from such values. Equal digests
 * need the same bytes taken in the same order.
 */
#include "bankwrite.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

void Mix(StreamDigest& digest, std::uint64_t word) {
  // Multiplying carries differences only upwards; the shift below brings the high bits back down.
  digest.hash = (digest.hash ^ word) * 0xFF51AFD7ED558CCDULL;
  digest.hash ^= digest.hash >> 29;
}

}  // namespace

void AddToDigest(StreamDigest& digest, std::span<const std::uint8_t> bytes) {
  digest.length += bytes.size();
  std::size_t at = 0;
  // Tops up a word left partial by the last call: with 3 bytes pending and 10 given, 5 complete it
  // and the other 5 become pending.
  while (digest.pendingBytes > 0 && digest.pendingBytes < 8 && at < bytes.size()) {
    digest.pending |= static_cast<std::uint64_t>(bytes[at++]) << (8 * digest.pendingBytes++);
  }
  if (digest.pendingBytes == 8) {
    Mix(digest, digest.pending);
    digest.pending = 0;
    digest.pendingBytes = 0;
  }
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);  // little-endian hosts alike
    Mix(digest, word);
  }
  // No word is partly filled if bytes remain here, and fewer than eight do.
  for (; at < bytes.size(); ++at) {
    digest.pending |= static_cast<std::uint64_t>(bytes[at]) << (8 * digest.pendingBytes++);
  }
}

std::uint64_t DigestValue(const StreamDigest& digest) {
  StreamDigest last = digest;
  Mix(last, last.pending);
  // The length tells apart streams that differ only in trailing zero bytes, such as 01 and 01 00,
  // whose pending words are equal.
  Mix(last, last.length);
  return last.hash;
}

bool ReadsBackAsWritten(const BankCheck& check, const BankWrite& write) {
  const SegmentCount& read = check.scan.count;
  const SegmentCount& written = write.scan.count;
  // A replaced segment still open fails the check, so the write must have been ended first. If
  // 1000 bytes were taken and 1040 emitted, the new position must be 40 higher.
  return write.misfit == 0 && write.current.segment == 0 && check.replaced == write.replaced &&
         // The scan's position counts a last marker's gap, which may not be
         // there: the new bank's is the old one's, moved as the lengths moved.
         read.position + write.taken == written.position + write.emitted &&
         read.segment == written.segment && read.leading == written.leading &&
         DigestValue(check.digest) == DigestValue(write.digest);
}

bool SameFrame(const BankFrame& one, const BankFrame& other) {
  return one.scan.count.segment == other.scan.count.segment &&
         one.scan.count.leading == other.scan.count.leading &&
         one.digest.length == other.digest.length &&
         DigestValue(one.digest) == DigestValue(other.digest);
}

bool SameSegments(const BankFrame& one, const BankFrame& other) {
  return SameFrame(one, other) && one.lengths.length == other.lengths.length &&
         DigestValue(one.lengths) == DigestValue(other.lengths);
}

void AddLengthToDigest(StreamDigest& digest, std::uint64_t length) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    bytes[k] = static_cast<std::uint8_t>(length >> (8 * k));
  }
  AddToDigest(digest, bytes);
}

std::size_t FormatIdentity(std::span<char, kIdentitySize> text, const BankIdentity& identity,
                           std::uint64_t size, std::uint64_t leading) {
  StreamDigest whole = identity.layout;
  AddLengthToDigest(whole, size);
  AddLengthToDigest(whole, leading);
  const std::uint64_t value = DigestValue(whole);
  constexpr std::string_view kDigits = "0123456789abcdef";
  // The highest four bits come first: k = 0 shifts by 60, k = 15 by 0.
  for (std::size_t k = 0; k < 16; ++k) text[k] = kDigits[(value >> (60 - 4 * k)) & 0xFU];
  text[16] = '\0';
  return 16;
}
