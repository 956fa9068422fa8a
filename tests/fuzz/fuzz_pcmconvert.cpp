// Runs pcmconvert's conversion on each input: its one file must hold exactly
// the non-marker, non-gap bytes decoded, with its true sizes.
#include "fuzz_model.h"
#include "pcmconvert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeScratchFolder("fuzz-pcmconvert");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bank(data, size);
  CheckScanner(bank);

  const Reading reading = ReadBank(bank);
  Bytes samples = reading.leading;
  for (const Bytes& segment : reading.segments) {
    samples.insert(samples.end(), segment.begin(), segment.end());
  }
  InScratchFolder([&] {
    WriteInput(bank);
    if (ConvertToWav() != 1) Fail("the run failed");
    CheckWav("Vorlaken_PCM.wav", WavHeaderTemplate, samples, Trailer::kNone);
    if (Outputs().size() != 1) Fail("unexpected files");
    std::remove("Vorlaken_PCM.wav");
  });
  return 0;
}
