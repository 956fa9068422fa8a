/*
 * Opens, reads and closes input files through plain descriptors, with one set of functions for
 * Windows and one for POSIX. OpenInput also records the volume and file number, which identify the
 * file whatever name led to it. ReadInput gives the bytes read, 0 at the end or a negative value
 * on failure, and CloseInput ends the use of the descriptor.
 */
#include "inputfile.h"

#include <cerrno>

#include "process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

FileId IdentifyDescriptor(int descriptor) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) return {};
  // Widened before the shift, so the high half is not lost: high 1 and low 2 give 0x100000002.
  return {true, info.dwVolumeSerialNumber,
          std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

bool OpenInput(InputFile& input, const char* name) {
  // Windows opens no folder as a file.
  const int descriptor = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) return false;
  input = {descriptor, IdentifyDescriptor(descriptor)};
  return true;
}

std::ptrdiff_t ReadInput(const InputFile& input, std::span<std::uint8_t> block) {
  const int length = _read(input.descriptor, block.data(), static_cast<unsigned>(block.size()));
  return length;
}

void CloseInput(InputFile& input) {
  (void)_close(input.descriptor);
  input.descriptor = -1;
}

#else

FileId IdentifyDescriptor(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return {};
  return {true, static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

bool OpenInput(InputFile& input, const char* name) {
  int descriptor = -1;
  do {
    descriptor = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR && !StopRequested());
  if (descriptor < 0) return false;
  struct stat status {};
  // A read-only open succeeds on a folder here, so it is turned away now. The same status supplies
  // the identity below.
  if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
    (void)close(descriptor);
    return false;
  }
  input = {descriptor,
           {true, static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino)}};
  return true;
}

std::ptrdiff_t ReadInput(const InputFile& input, std::span<std::uint8_t> block) {
  for (;;) {
    const ssize_t length = read(input.descriptor, block.data(), block.size());
    // A short count is returned as it is; only an interrupted read repeats, and a requested stop
    // lets that failure through.
    if (length >= 0 || errno != EINTR || StopRequested()) return length;
  }
}

void CloseInput(InputFile& input) {
  (void)close(input.descriptor);
  input.descriptor = -1;
}

#endif
