// Runs pcmextract's conversion on each input: its files must be exactly the
// segments not skipped after the leading run, numbered without gaps, each with
// its true sizes.
#include "fuzz_model.h"
#include "pcmextract.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeScratchFolder("fuzz-pcmextract");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bank(data, size);
  CheckScanner(bank);

  const Reading reading = ReadBank(bank);
  InScratchFolder([&] {
    WriteInput(bank);
    if (ConvertToWav() != 1) Fail("the run failed");
    std::size_t files = 0;
    for (std::size_t i = 0; i < reading.segments.size(); ++i) {
      if (IsSkippedSegment(static_cast<long long>(i + 1))) continue;
      char name[32];
      std::snprintf(name, sizeof name, "Vorlaken%04zu.wav", ++files);
      CheckWav(name, WavHeaderTemplate, reading.segments[i], Trailer::kZeroByte);
    }
    const std::vector<std::string> names = Outputs();
    if (names.size() != files) Fail("unexpected files");
    for (const std::string& name : names) std::remove(name.c_str());
  });
  return 0;
}
