#include "pcmconvert.h"

int main() {
  IgnoreFileSizeSignal();
  return ConvertToWav() != 0 ? 0 : 1;
}
