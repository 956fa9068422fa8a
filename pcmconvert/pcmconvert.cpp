#include "pcmconvert.h"

#include <cstdint>
#include <cstdio>
#include <span>

namespace {

constexpr const char* kInputName = "SNDBANK1.DAT";
constexpr const char* kOutputName = "Vorlaken_PCM.wav";

}  // namespace

int ConvertToWav() {
  std::printf("Vorlaken PCM to WAV converter by Tolveris V 1.0.1.0\n");

  char outputBuffer[kOutputBufferSize];
  std::FILE* input = std::fopen(kInputName, "rb");
  if (input == nullptr) {
    std::printf("Could not open SNDBANK1.DAT, please copy it to this folder\n");
    return 0;
  }
  std::FILE* output = CreateOutput(kOutputName, outputBuffer);
  if (output == nullptr) {
    std::fclose(input);
    std::printf("Could not create output file\n");
    return 0;
  }
  if (!WriteWavHeader(output, WavHeaderTemplate)) {
    DiscardOutput(output, kOutputName);
    std::fclose(input);
    std::printf("Could not write to %s\n", kOutputName);
    return 0;
  }
  std::printf("Writing to Vorlaken_PCM.wav\n");

  std::uint64_t sampleCount = 0;
  const auto noWork = [] { return true; };
  const auto writeSamples = [&](std::span<const std::uint8_t> samples) {
    sampleCount += samples.size();
    return WavSizesFit(sampleCount, Trailer::kNone) && WriteSamples(output, samples);
  };

  const ScanEnd end = ScanStream(input, noWork, writeSamples, noWork);
  const bool written =
      end == ScanEnd::kEndOfInput &&
      CompleteOutput(output, kOutputName, WavHeaderTemplate, sampleCount, Trailer::kNone);
  if (end != ScanEnd::kEndOfInput) DiscardOutput(output, kOutputName);
  std::fclose(input);

  if (end == ScanEnd::kReadFailed) {
    std::printf("Could not read SNDBANK1.DAT\n");
    return 0;
  }
  if (!written) {
    std::printf("Could not write to %s\n", kOutputName);
    return 0;
  }
  std::printf("Conversion complete\n");
  return 1;
}
