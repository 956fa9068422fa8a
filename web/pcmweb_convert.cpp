// pcmconvert's header for the web module.
#include <emscripten/emscripten.h>

#include "pcmconvert.h"
#include "pcmweb.h"
#include "wavformat.h"

extern "C" {

// The header of pcmconvert's file of sampleCount samples, with its true
// sizes, in the output buffer. Returns 0 where the sizes would not fit.
EMSCRIPTEN_KEEPALIVE int pcm_convert_header(double sampleCount) {
  return PutFinishedHeader(WavHeaderTemplate, sampleCount, Trailer::kNone);
}

}  // extern "C"
