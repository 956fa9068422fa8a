// pcmextract: writes each segment of SNDBANK1.DAT to a numbered WAV file.
#pragma once

#include "bankplan.h"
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

// Runs the whole extraction in the current folder. Returns 1 on success and 0
// on failure.
[[nodiscard]] int ConvertToWav();
