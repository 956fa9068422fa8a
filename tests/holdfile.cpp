// A program that holds a file open without sharing it, as an editor or a
// game may, until its standard input ends: "held" on standard output once
// it does. For the Windows programs' tests.
//   holdfile NAME
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  (void)std::fputs("held\n", stdout);
  (void)std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  (void)CloseHandle(file);
  return 0;
}
