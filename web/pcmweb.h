// What the two parts of the web module share. Each program's header tables
// carry the same names, so each is read in a source file of its own.
#pragma once

#include "wavformat.h"

// Puts the header of a finished file of sampleCount samples, made from
// table, at the start of the output buffer. Returns 0 where the sizes would
// not fit its fields, else 1.
int PutFinishedHeader(const WavHeaderTable& table, double sampleCount, Trailer trailer);
