#include "pcmconvert.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>

#include "inputfile.h"
#include "outputfile.h"
#include "process.h"

int ConvertToWav() {
  Say("Vorlaken PCM to WAV converter by Tolveris V 1.0.1.0\n");

  alignas(kPageSize) static std::uint8_t block[kScanBlockSize];
  alignas(kPageSize) static std::uint8_t outputBuffer[kOutputBufferSize];
  InputFile input;
  if (!OpenInput(input, kBankName)) {
    // A bank that another program holds is where it should be (Windows).
    if (errno == EBUSY) {
      Say("", kBankName, " is open in another program; close it there and run again\n");
      return 0;
    }
    Say("Could not open ", kBankName, ", please copy it to this folder\n");
    return 0;
  }
  OutputFile output;
  if (!OpenOutput(output, kConvertName, KeepApart(input), outputBuffer)) {
    CloseInput(input);
    Say("Could not create output file\n");
    return 0;
  }
  WriteWavHeader(output, WavHeaderTemplate);
  Say("Writing to ", kConvertName);

  std::uint64_t sampleCount = 0;
  const auto noWork = [](const SegmentCount& /*count*/) { return true; };
  const auto takeSamples = [&](const SegmentCount& /*count*/, std::span<const std::uint8_t> codes) {
    const std::size_t taken = TakeSamples(output, codes);
    if (taken == kStopScan) return kStopScan;
    sampleCount += taken;
    return WavSizesFit(sampleCount, Trailer::kNone) ? taken : kStopScan;
  };

  // A console that nobody reads may have held the run up until a stop.
  const ScanEnd end = StopRequested() ? ScanEnd::kInterrupted
                                      : ScanStream(input, block, noWork, takeSamples, noWork);
  const bool written = end == ScanEnd::kEndOfInput &&
                       CompleteOutput(output, WavHeaderTemplate, sampleCount, Trailer::kNone);
  if (end != ScanEnd::kEndOfInput) DiscardOutput(output);
  CloseInput(input);

  // A stop signal tells the caller itself, whatever else failed with it.
  if (StopRequested()) return 0;
  if (end == ScanEnd::kReadFailed) {
    Say("Could not read ", kBankName);
    return 0;
  }
  if (!written) {
    Say("Could not write to ", kConvertName);
    return 0;
  }
  Say("Conversion complete\n");
  return 1;
}
