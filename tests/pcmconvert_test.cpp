#include "pcmconvert.h"

#include <gtest/gtest.h>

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

// Finishing with the full bank's sample count must leave the header exactly
// as first written.
TEST(ConvertTables, FinishingTheFullBanksCountKeepsTheHeader) {
  const WavHeaderBytes finished = FinishedHeader(WavHeaderTemplate, 84731934, Trailer::kNone);
  EXPECT_EQ(std::vector<std::uint8_t>(finished.begin(), finished.end()),
            HeaderBytes(WavHeaderTemplate));
}

}  // namespace
