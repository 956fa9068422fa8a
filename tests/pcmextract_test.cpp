/*
 * Compares the extractor's header template byte for byte and its skip rule with a separately built
 * set, converting no bank.
 */
#include "pcmextract.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test_files.h"

namespace {

TEST(ExtractTables, HeaderIsCanonicalPcmWithZeroSizes) {
  // Without the explicit 44, the string would end at the first zero byte, after "RIFF".
  const std::string expected(
      "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\x80\x3e\0\0"
      "\x01\0\x08\0data\0\0\0\0",
      44);
  const std::vector<std::uint8_t> header = HeaderBytes(WavHeaderTemplate);
  EXPECT_EQ(std::string(header.begin(), header.end()), expected);
}

TEST(ExtractTables, SkipsExactlyTheSkippedSegments) {
  std::set<long long> skipped = {5, 7, 59, 64, 72, 76, 81, 83, 89, 92, 1258};
  for (long long n = 8; n <= 56; n += 2) skipped.insert(n);
  for (long long n = 129; n <= 136; ++n) skipped.insert(n);
  // 11 listed, 25 even and 8 consecutive numbers: an overlap would make fewer than 44.
  ASSERT_EQ(skipped.size(), 44u);
  for (long long segment = 1; segment <= 20000; ++segment) {
    EXPECT_EQ(IsSkippedSegment(segment), skipped.count(segment) == 1) << "segment " << segment;
  }
}

}  // namespace
