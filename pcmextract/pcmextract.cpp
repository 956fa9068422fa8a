#include "pcmextract.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

#include "inputfile.h"
#include "outputfile.h"
#include "process.h"

namespace {

enum class Failure { kNone, kCreate, kWrite, kRead };

}  // namespace

int ConvertToWav() {
  Say("Vorlaken PCM extractor by Tolveris V 1.0.2.0\n");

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
  const KeptFiles kept = KeepApart(input);

  OutputFile output;  // the current segment's file, if it is written
  std::array<char, kFileNameSize> fileName{};
  long long fileNumber = 1;
  std::uint64_t sampleCount = 0;
  Failure failure = Failure::kNone;

  const auto abandonFile = [&](Failure why) {
    DiscardOutput(output);
    failure = why;
    return false;
  };

  // Ends the current file with its trailing zero byte and true sizes.
  const auto finishFile = [&] {
    const bool completed =
        CompleteOutput(output, WavHeaderTemplate, sampleCount, Trailer::kZeroByte);
    if (!completed) failure = Failure::kWrite;
    return completed;
  };

  const auto beginSegment = [&](const SegmentCount& count) {
    sampleCount = 0;
    if (IsSkippedSegment(count.segment)) return true;
    FormatFileName(fileName, fileNumber);
    ++fileNumber;
    Say("Writing to ", fileName.data());
    // A console that nobody reads may have held the run up until a stop.
    if (StopRequested()) return false;
    if (!OpenOutput(output, fileName.data(), kept, outputBuffer)) {
      failure = Failure::kCreate;
      return false;
    }
    WriteWavHeader(output, WavHeaderTemplate);
    return true;
  };

  const auto takeSamples = [&](const SegmentCount& /*count*/, std::span<const std::uint8_t> codes) {
    // The leading run and skipped segments are not decoded.
    if (output.descriptor < 0) return CodesBeforeMarker(codes);
    const std::size_t taken = TakeSamples(output, codes);
    if (taken != kStopScan) sampleCount += taken;
    if (taken != kStopScan && WavSizesFit(sampleCount, Trailer::kZeroByte)) return taken;
    (void)abandonFile(Failure::kWrite);
    return kStopScan;
  };

  // A segment cut off by the end of input is finished as its end marker
  // would have finished it, so that its header tells its true length.
  const auto endSegment = [&](const SegmentCount& /*count*/) {
    return output.descriptor < 0 || finishFile();
  };

  const ScanEnd end = ScanStream(input, block, beginSegment, takeSamples, endSegment);
  if (end == ScanEnd::kReadFailed) failure = Failure::kRead;
  // Whatever else stopped the scan leaves the file incomplete.
  if (output.descriptor >= 0) DiscardOutput(output);
  CloseInput(input);

  // A stop signal tells the caller itself, whatever else failed with it.
  if (StopRequested()) return 0;
  switch (failure) {
    case Failure::kNone:
      Say("Conversion complete\n");
      return 1;
    case Failure::kCreate:
      Say("Could not create output file\n");
      return 0;
    case Failure::kWrite:
      Say("Could not write to ", fileName.data());
      return 0;
    case Failure::kRead:
      Say("Could not read ", kBankName);
      return 0;
  }
  return 0;
}
