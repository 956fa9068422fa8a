/*
 * Passes on to EndProcess whether the conversion returned a nonzero result.
 */
#include "pcmconvert.h"
#include "process.h"

int main() {
  PrepareProcess();
  return EndProcess(ConvertToWav() != 0);
}
