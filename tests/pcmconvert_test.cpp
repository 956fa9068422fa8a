#include "pcmconvert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_files.h"

namespace {

TEST(ConvertTables, HeaderIsCanonicalPcmWithTheFullBanksSizes) {
  const std::string expected(
      "RIFF\x42\xe8\x0c\x05WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0"
      "\x80\x3e\0\0\x01\0\x08\0data\x1e\xe8\x0c\x05",
      44);
  const std::vector<std::uint8_t> header = HeaderBytes(WavHeaderTemplate);
  EXPECT_EQ(std::string(header.begin(), header.end()), expected);
}

// Patching the sizes of the full bank's sample count must leave the header
// exactly as written.
TEST(ConvertTables, FinishingTheFullBanksCountKeepsTheHeader) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WriteWavHeader(file, WavHeaderTemplate));
  ASSERT_TRUE(FinishWavHeader(file, WavHeaderTemplate, 84731934, Trailer::kNone));
  EXPECT_EQ(ReadAll(file), HeaderBytes(WavHeaderTemplate));
  std::fclose(file);
}

}  // namespace
