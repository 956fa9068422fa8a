// pcmextract: writes each segment of SNDBANK1.DAT to a numbered WAV file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "wavformat.h"

// Size fields are zero here and patched once a segment's length is known.
// clang-format off
constexpr WavHeaderTable WavHeaderTemplate = {
    82,  73,  70,  70,   //  0 "RIFF"
    0,   0,   0,   0,    //  4 RIFF size, patched
    87,  65,  86,  69,   //  8 "WAVE"
    102, 109, 116, 32,   // 12 "fmt "
    16,  0,   0,   0,    // 16 format chunk size
    1,   0,              // 20 integer PCM
    1,   0,              // 22 one channel
    128, 62,  0,   0,    // 24 16,000 samples per second
    128, 62,  0,   0,    // 28 16,000 bytes per second
    1,   0,              // 32 block align
    8,   0,              // 34 bits per sample
    100, 97,  116, 97,   // 36 "data"
    0,   0,   0,   0,    // 40 data size, patched
    kHeaderTerminator,
};
// clang-format on

// Segments that are not written (numbered from 1, the segment after the first
// end marker), then the terminator 0.
constexpr std::array<std::int32_t, 45> SkippedSegments = {
    5,  7,  8,  10, 12, 14,  16,  18,  20,  22,  24,  26,  28,  30,   32,
    34, 36, 38, 40, 42, 44,  46,  48,  50,  52,  54,  56,  59,  64,   72,
    76, 81, 83, 89, 92, 129, 130, 131, 132, 133, 134, 135, 136, 1258, 0,
};

[[nodiscard]] constexpr bool IsSkippedSegment(long long segment) {
  for (const std::int32_t entry : SkippedSegments) {
    if (entry == segment) return true;
    if (entry == 0) return false;
  }
  return false;
}

// The name of file number (from 1): at least four digits, zero-filled; 40
// bytes hold any number.
inline constexpr std::size_t kFileNameSize = 40;

inline void FormatFileName(std::span<char, kFileNameSize> name, long long number) {
  (void)std::snprintf(name.data(), name.size(), "Vorlaken%.4lld.wav", number);
}

// Runs the whole extraction in the current folder. Returns 1 on success and 0
// on failure.
[[nodiscard]] int ConvertToWav();
