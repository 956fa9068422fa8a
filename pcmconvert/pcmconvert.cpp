#include "pcmconvert.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "process.h"

namespace {

constexpr const char* kInputName = "SNDBANK1.DAT";
constexpr const char* kOutputName = "Vorlaken_PCM.wav";

}  // namespace

int ConvertToWav() {
  Say("Vorlaken PCM to WAV converter by Tolveris V 1.0.1.0\n");

  static std::uint8_t block[kScanBlockSize];
  static char outputBuffer[kOutputBufferSize];
  std::FILE* input = std::fopen(kInputName, "rb");
  if (input == nullptr) {
    Say("Could not open SNDBANK1.DAT, please copy it to this folder\n");
    return 0;
  }
  const FileId inputId = IdentifyFile(input);
  OutputFile output;
  if (!OpenOutput(output, kOutputName, inputId, outputBuffer)) {
    (void)std::fclose(input);
    Say("Could not create output file\n");
    return 0;
  }
  if (!WriteWavHeader(output.stream, WavHeaderTemplate)) {
    DiscardOutput(output);
    (void)std::fclose(input);
    Say("Could not write to ", kOutputName);
    return 0;
  }
  Say("Writing to ", kOutputName);

  std::uint64_t sampleCount = 0;
  const auto noWork = [] { return true; };
  const auto writeSamples = [&](std::span<const std::uint8_t> samples) {
    sampleCount += samples.size();
    return WavSizesFit(sampleCount, Trailer::kNone) && WriteSamples(output, samples);
  };

  const ScanEnd end = ScanStream(input, block, noWork, writeSamples, noWork);
  const bool written = end == ScanEnd::kEndOfInput &&
                       CompleteOutput(output, WavHeaderTemplate, sampleCount, Trailer::kNone);
  if (end != ScanEnd::kEndOfInput) DiscardOutput(output);
  (void)std::fclose(input);

  switch (end) {
    case ScanEnd::kInterrupted:  // the signal tells the caller
      return 0;
    case ScanEnd::kReadFailed:
      Say("Could not read SNDBANK1.DAT\n");
      return 0;
    case ScanEnd::kEndOfInput:
    case ScanEnd::kStopped:
      break;
  }
  if (!written) {
    Say("Could not write to ", kOutputName);
    return 0;
  }
  Say("Conversion complete\n");
  return 1;
}
