// Fuzzes the sound reader with arbitrary bytes as a sound file: the walk
// ends and reads only where it asks, within the file; every refusal is said
// in words; a readable sound gives exactly its count of bank samples, the
// same however its data is handed in and taken out.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "../sound_pieces.h"
#include "wavread.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

std::vector<std::uint8_t> Read(const WavLayout& layout, std::span<const std::uint8_t> data,
                               std::size_t piece, std::size_t room, bool dither) {
  return ReadInPieces(layout, data, piece, room, dither,
                      [](const char* what) { Check(false, what); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto at = [&](std::uint64_t offset) {
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(size, offset));
    return file.subspan(from, std::min(kWalkBytes, size - from));
  };
  WavLayout layout;
  WalkStep step = BeginWav(layout, at(0), size);
  std::uint64_t last = 0;
  while (!step.done) {
    Check(layout.next > last && layout.next + kChunkHeaderSize <= size, "a walk that goes on");
    last = layout.next;
    step = StepWav(layout, at(layout.next));
  }
  std::array<char, kFaultTextSize> text{};
  const std::size_t said = DescribeFault(text, step.fault, layout);
  Check((said > 0) == (step.fault != SoundFault::kNone), "a refusal said in words");
  if (step.fault != SoundFault::kNone) return 0;
  Check(layout.dataOffset + layout.dataSize <= size, "data within the file");
  // Past a million samples (a low rate brought up) the reading is slow, and
  // no different.
  if (BankSamplesOf(layout) > (1U << 20)) return 0;
  const auto sound = file.subspan(layout.dataOffset, layout.dataSize);
  const std::vector<std::uint8_t> whole = Read(layout, sound, sound.size() + 1, 1 << 20, false);
  Check(whole.size() == BankSamplesOf(layout), "as many samples as the sound gives");
  const std::size_t piece = 1 + size % 97;
  Check(Read(layout, sound, piece, 1 + size % 13, false) == whole, "the same in any pieces");
  Check(Read(layout, sound, piece, 4096, true).size() == whole.size(), "dither keeps the count");
  return 0;
}
