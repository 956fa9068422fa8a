#include "wavformat.h"

#include <algorithm>

namespace {

// One code's sample, written as a select rather than a table lookup so that
// the compiler vectorises the loops below.
constexpr std::uint8_t Decoded(std::uint8_t code) {
  return code >= 0x80 ? code : static_cast<std::uint8_t>(0x80 - code);
}

// Codes decoded at a time before the marker is looked for: small enough that
// finishing a piece byte by byte around a marker costs little, large enough
// that the look costs little.
constexpr std::size_t kPiece = 256;

}  // namespace

// On x86-64 Linux, GCC builds a second, AVX2 version of these as well,
// chosen at load time where the processor has it; the default build still
// runs on every x86-64.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define PCM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PCM_VECTOR_CLONES
#endif

PCM_VECTOR_CLONES
void DecodeSamples(std::span<const std::uint8_t> codes, std::uint8_t* samples) {
  const std::uint8_t* code = codes.data();
  const std::size_t count = codes.size();
  for (std::size_t i = 0; i < count; ++i) samples[i] = Decoded(code[i]);
}

// The marker is the only code that decodes to 0xFF, so a piece holds one
// where its highest sample is 0xFF; the samples ahead of it in that piece are
// already decoded. What is left after the last whole piece is searched first.
PCM_VECTOR_CLONES
std::size_t DecodeToMarker(std::span<const std::uint8_t> codes, std::uint8_t* samples) {
  const std::uint8_t* code = codes.data();
  const std::size_t count = codes.size();
  std::size_t at = 0;
  for (; at + kPiece <= count; at += kPiece) {
    std::uint8_t highest = 0;
    for (std::size_t i = at; i < at + kPiece; ++i) {
      const std::uint8_t sample = Decoded(code[i]);
      samples[i] = sample;
      highest = highest > sample ? highest : sample;
    }
    if (highest == kEndMarker) return at + CodesBeforeMarker(codes.subspan(at, kPiece));
  }
  const std::size_t end = at + CodesBeforeMarker(codes.subspan(at));
  for (std::size_t i = at; i < end; ++i) samples[i] = Decoded(code[i]);
  return end;
}

namespace {

// Codes replaced at a time, counted in bytes, which cannot overflow within one.
constexpr std::size_t kCountPiece = 128;

// StorableSample in arithmetic rather than choices, which the vectoriser
// takes.
constexpr std::uint8_t Storable(std::uint8_t sample) {
  return static_cast<std::uint8_t>(sample + (sample == 0) - (sample == 255));
}

// Decoded, in masks rather than a choice, which the vectoriser takes in a
// loop with more in it.
constexpr std::uint8_t Select(std::uint8_t code) {
  const auto high = static_cast<std::uint8_t>(-static_cast<int>(code >> 7));
  return static_cast<std::uint8_t>((code & high) |
                                   (static_cast<std::uint8_t>(0x80 - code) & ~high));
}

// Each code is kept where it already says its sample brought into range,
// else it becomes that sample's code (the mapping is its own inverse, so
// decoding a sample gives its code). Written without branches, so that the
// loop is vectorised.
template <bool kSilent>
[[gnu::always_inline]] inline void ReplaceRun(std::uint8_t* code, const std::uint8_t* sample,
                                              std::size_t count, Replaced& replaced) {
  for (std::size_t at = 0; at < count; at += kCountPiece) {
    const std::size_t end = std::min(count, at + kCountPiece);
    std::uint8_t clamped = 0;
    std::uint8_t changed = 0;
    for (std::size_t i = at; i < end; ++i) {
      const std::uint8_t wanted = kSilent ? static_cast<std::uint8_t>(kSilence) : sample[i];
      const std::uint8_t storable = Storable(wanted);
      const std::uint8_t old = code[i];
      const auto same = static_cast<std::uint8_t>(-static_cast<int>(Select(old) == storable));
      const auto kept = static_cast<std::uint8_t>((old & same) | (Select(storable) & ~same));
      code[i] = kept;
      clamped = static_cast<std::uint8_t>(clamped + (storable != wanted));
      changed = static_cast<std::uint8_t>(changed + (kept != old));
    }
    replaced.clamped += clamped;
    replaced.changed += changed;
  }
}

}  // namespace

PCM_VECTOR_CLONES
void StorableSamples(std::span<const std::uint8_t> samples, std::uint8_t* out) {
  const std::uint8_t* sample = samples.data();
  const std::size_t count = samples.size();
  for (std::size_t i = 0; i < count; ++i) out[i] = Storable(sample[i]);
}

void FadeOut(std::span<std::uint8_t> piece, const FadePlace& place) {
  const auto [at, count] = place;
  const std::uint64_t faded = std::min(kFadeSamples, count);
  const auto steps = static_cast<std::int64_t>(faded);
  const std::int64_t half = steps / 2;
  // The piece's samples that lie in the fade, [first, end) of the sound.
  const std::uint64_t first = std::max(at, count - faded);
  const std::uint64_t end = std::min(at + piece.size(), count);
  for (std::uint64_t i = first; i < end; ++i) {
    std::uint8_t& sample = piece[static_cast<std::size_t>(i - at)];
    const std::int64_t distance =
        (std::int64_t{sample} - kSilence) * static_cast<std::int64_t>(count - 1 - i);
    const std::int64_t scaled = (distance >= 0 ? distance + half : distance - half) / steps;
    sample = static_cast<std::uint8_t>(kSilence + scaled);
  }
}

PCM_VECTOR_CLONES
Replaced ReplaceCodes(std::span<std::uint8_t> codes, std::span<const std::uint8_t> samples) {
  Replaced replaced;
  const std::size_t sounding = std::min(codes.size(), samples.size());
  ReplaceRun<false>(codes.data(), samples.data(), sounding, replaced);
  ReplaceRun<true>(codes.data() + sounding, nullptr, codes.size() - sounding, replaced);
  return replaced;
}

void ReplacedSamples(std::span<const std::uint8_t> samples, std::size_t length, std::uint8_t* out) {
  StorableSamples(samples, out);
  std::fill(out + samples.size(), out + length, static_cast<std::uint8_t>(kSilence));
}

std::size_t SkipMarkerGap(std::span<const std::uint8_t> block, int& gapLeft) {
  const std::size_t dropped = std::min(block.size(), static_cast<std::size_t>(gapLeft));
  gapLeft -= static_cast<int>(dropped);
  return dropped;
}

WavHeaderBytes TableHeader(const WavHeaderTable& table) {
  WavHeaderBytes header{};
  for (std::size_t i = 0; i < header.size() && table[i] != kHeaderTerminator; ++i) {
    header[i] = static_cast<std::uint8_t>(table[i]);
  }
  return header;
}

namespace {

void PutLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

WavHeaderBytes FinishedHeader(const WavHeaderTable& table, std::uint64_t sampleCount,
                              Trailer trailer) {
  WavHeaderBytes header = TableHeader(table);
  PutLe32(header.data() + kRiffSizeOffset,
          static_cast<std::uint32_t>(WavFileSize(sampleCount, trailer) - 8));
  PutLe32(header.data() + kDataSizeOffset, static_cast<std::uint32_t>(sampleCount));
  return header;
}
