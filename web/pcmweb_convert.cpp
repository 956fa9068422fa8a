// pcmconvert's header for the web module.
#include <emscripten/emscripten.h>

#include <cstdint>

#include "pcmconvert.h"
#include "pcmweb.h"
#include "wavformat.h"

extern "C" {

// The header of pcmconvert's file of sampleCount samples, with its true
// sizes, in the output buffer. Returns 0 where the sizes would not fit.
EMSCRIPTEN_KEEPALIVE int pcm_convert_header(double sampleCount) {
  const auto count = static_cast<std::uint64_t>(sampleCount);
  if (!WavSizesFit(count, Trailer::kNone)) return 0;
  PutHeader(FinishedHeader(WavHeaderTemplate, count, Trailer::kNone));
  return 1;
}

}  // extern "C"
