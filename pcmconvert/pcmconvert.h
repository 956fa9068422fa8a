// pcmconvert: writes the sound of all of SNDBANK1.DAT to one WAV file.
#pragma once

#include "wavformat.h"

// The size fields are those of the full sound bank (84,731,934 samples).
// They are written first and replaced by the real sizes after the last sample.
// clang-format off
constexpr WavHeaderTable WavHeaderTemplate = {
    82,  73,  70,  70,   //  0 "RIFF"
    66,  232, 12,  5,    //  4 RIFF size 84,731,970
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
    30,  232, 12,  5,    // 40 data size 84,731,934
    kHeaderTerminator,
};
// clang-format on

// Runs the whole conversion in the current folder. Returns 1 on success and 0
// on failure.
[[nodiscard]] int ConvertToWav();
