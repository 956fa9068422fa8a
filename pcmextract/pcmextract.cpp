#include "pcmextract.h"

#include <cstdint>
#include <cstdio>
#include <span>

namespace {

constexpr const char* kInputName = "SNDBANK1.DAT";

enum class Failure { kNone, kCreate, kWrite, kRead };

}  // namespace

int ConvertToWav() {
  std::printf("Vorlaken PCM extractor by Tolveris V 1.0.2.0\n");

  char outputBuffer[kOutputBufferSize];
  std::FILE* input = std::fopen(kInputName, "rb");
  if (input == nullptr) {
    std::printf("Could not open SNDBANK1.DAT, please copy it to this folder\n");
    return 0;
  }

  std::FILE* output = nullptr;  // the current segment's file, if it is written
  char fileName[40] = "";
  long long segmentNumber = 0;
  long long fileNumber = 1;
  std::uint64_t sampleCount = 0;
  Failure failure = Failure::kNone;

  const auto abandonFile = [&](Failure why) {
    DiscardOutput(output, fileName);
    output = nullptr;
    failure = why;
    return false;
  };

  // Ends the current file with its trailing zero byte and true sizes.
  const auto finishFile = [&] {
    const bool completed =
        CompleteOutput(output, fileName, WavHeaderTemplate, sampleCount, Trailer::kZeroByte);
    output = nullptr;
    if (!completed) failure = Failure::kWrite;
    return completed;
  };

  const auto beginSegment = [&] {
    ++segmentNumber;
    sampleCount = 0;
    if (IsSkippedSegment(segmentNumber)) return true;
    // At least four digits, zero-filled.
    std::snprintf(fileName, sizeof fileName, "Vorlaken%.4lld.wav", fileNumber);
    ++fileNumber;
    std::printf("Writing to %s\n", fileName);
    output = CreateOutput(fileName, outputBuffer);
    if (output == nullptr) {
      failure = Failure::kCreate;
      return false;
    }
    return WriteWavHeader(output, WavHeaderTemplate) || abandonFile(Failure::kWrite);
  };

  const auto writeSamples = [&](std::span<const std::uint8_t> samples) {
    if (output == nullptr) return true;  // the leading run or a listed segment
    sampleCount += samples.size();
    return (WavSizesFit(sampleCount, Trailer::kZeroByte) && WriteSamples(output, samples)) ||
           abandonFile(Failure::kWrite);
  };

  const auto endSegment = [&] { return output == nullptr || finishFile(); };

  const ScanEnd end = ScanStream(input, beginSegment, writeSamples, endSegment);
  if (end == ScanEnd::kReadFailed) {
    if (output != nullptr) DiscardOutput(output, fileName);
    failure = Failure::kRead;
  }
  // A segment cut off by the end of input is finished as its end marker would
  // have finished it, so that its header tells its true length.
  if (end == ScanEnd::kEndOfInput && output != nullptr) finishFile();
  std::fclose(input);

  switch (failure) {
    case Failure::kNone:
      std::printf("Conversion complete\n");
      return 1;
    case Failure::kCreate:
      std::printf("Could not create output file\n");
      return 0;
    case Failure::kWrite:
      std::printf("Could not write to %s\n", fileName);
      return 0;
    case Failure::kRead:
      std::printf("Could not read SNDBANK1.DAT\n");
      return 0;
  }
  return 0;
}
