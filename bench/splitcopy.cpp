// Reference for the benchmark: copies SNDBANK1.DAT into COUNT files of equal
// share, in 256 KiB blocks, with one open, the writes and one close per file
// and nothing else: what splitting the input costs on this file system, without
// any decoding, seeking or checking. With "notrunc" after COUNT, existing parts
// are written over in place rather than truncated, as a run again over earlier
// outputs does. POSIX only; not part of the product.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char block[256 * 1024];

int openFlags = O_WRONLY | O_CREAT | O_TRUNC;

int OpenPart(long number) {
  char name[32];
  std::snprintf(name, sizeof name, "part%05ld.bin", number);
  return open(name, openFlags, 0644);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1;
  if (argc > 2 && std::strcmp(argv[2], "notrunc") == 0) openFlags &= ~O_TRUNC;
  const int input = open("SNDBANK1.DAT", O_RDONLY);
  if (input < 0 || count < 1) return 1;
  const off_t share = lseek(input, 0, SEEK_END) / count + 1;
  lseek(input, 0, SEEK_SET);
  long number = 0;
  int output = OpenPart(number);
  off_t left = share;
  for (ssize_t got; (got = read(input, block, sizeof block)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const ssize_t length = got - at < left ? got - at : static_cast<ssize_t>(left);
      if (output < 0 || write(output, block + at, static_cast<size_t>(length)) != length) return 1;
      at += length;
      left -= length;
      if (left == 0) {
        close(output);
        output = OpenPart(++number);
        left = share;
      }
    }
  }
  close(output);
  close(input);
  return 0;
}
