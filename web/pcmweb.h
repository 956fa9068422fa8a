// What the two parts of the web module share. Each program's header tables
// carry the same names, so each is read in a source file of its own.
#pragma once

#include <array>
#include <cstdint>

#include "wavformat.h"

using WebOutput = std::array<std::uint8_t, kScanBlockSize>;

// Puts a header at the start of the output buffer.
void PutHeader(const WavHeaderBytes& header);
