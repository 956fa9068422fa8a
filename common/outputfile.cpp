#include "outputfile.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Whether a and b are surely two files. One that cannot be told apart from
// the input is not written.
bool KnownApart(const FileId& a, const FileId& b) {
  return a.known && b.known && (a.volume != b.volume || a.index != b.index);
}

#ifdef _WIN32

// The C runtime that Windows programs are built with here knows no exclusive
// mode, so every file takes the way an existing one does.
std::FILE* OpenNew(const char*) { return nullptr; }

FileId IdOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) return {};
  return {true, info.dwVolumeSerialNumber,
          std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// Opens name for writing without truncating it and tells what it is (regular
// and sizeBefore). Returns its descriptor, or -1; refuses the input's own file.
int OpenUntruncated(const char* name, const FileId& input, OutputFile& file) {
  const int descriptor =
      _open(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return -1;
  const HANDLE handle = HandleOf(descriptor);
  file.regular = GetFileType(handle) == FILE_TYPE_DISK;
  if (!file.regular) return descriptor;
  LARGE_INTEGER size{};
  if (KnownApart(IdOf(handle), input) && GetFileSizeEx(handle, &size) != 0) {
    file.sizeBefore = static_cast<std::uint64_t>(size.QuadPart);
    return descriptor;
  }
  (void)_close(descriptor);
  return -1;
}

bool CutTo(std::FILE* stream, std::uint64_t length) {
  return _chsize_s(_fileno(stream), static_cast<long long>(length)) == 0;
}

std::FILE* StreamOf(int descriptor) { return _fdopen(descriptor, "wb"); }

void CloseDescriptor(int descriptor) { (void)_close(descriptor); }

#else

std::FILE* OpenNew(const char* name) {
  // Exclusive creation: a new file cannot be the input, holds nothing to cut
  // and costs one system call, as many as a plain creation.
  return std::fopen(name, "wbx");
}

FileId IdOf(const struct stat& status) {
  return {true, static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

int OpenUntruncated(const char* name, const FileId& input, OutputFile& file) {
  const int descriptor = open(name, O_WRONLY | O_CREAT, 0666);
  if (descriptor < 0) return -1;
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && KnownApart(IdOf(status), input)) {
    file.regular = S_ISREG(status.st_mode);
    file.sizeBefore = file.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    return descriptor;
  }
  (void)close(descriptor);
  return -1;
}

bool CutTo(std::FILE* stream, std::uint64_t length) {
  return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

std::FILE* StreamOf(int descriptor) { return fdopen(descriptor, "wb"); }

void CloseDescriptor(int descriptor) { (void)close(descriptor); }

#endif

}  // namespace

FileId IdentifyFile(std::FILE* stream) {
#ifdef _WIN32
  return IdOf(HandleOf(_fileno(stream)));
#else
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 ? IdOf(status) : FileId{};
#endif
}

bool OpenOutput(OutputFile& file, const char* name, const FileId& input, std::span<char> buffer) {
  // A run meets earlier outputs for none of its files or for most of them,
  // so the way that served the last file (written over an earlier one, or
  // not) is tried first.
  OutputFile opened{file.sizeBefore > 0 ? nullptr : OpenNew(name), name, true};
  if (opened.stream == nullptr) {
    const int descriptor = OpenUntruncated(name, input, opened);
    if (descriptor < 0) return false;
    opened.stream = StreamOf(descriptor);
    if (opened.stream == nullptr) {
      CloseDescriptor(descriptor);
      return false;
    }
  }
  // Only fails for a bad mode or size, and then the stream keeps a buffer
  // of its own.
  (void)std::setvbuf(opened.stream, buffer.data(), _IOFBF, buffer.size());
  file = opened;
  return true;
}

bool WriteSamples(OutputFile& file, std::span<const std::uint8_t> samples) {
  return std::fwrite(samples.data(), 1, samples.size(), file.stream) == samples.size();
}

void DiscardOutput(OutputFile& file) {
  // Pipes and devices hold nothing to cut; a failed cut leaves the name's
  // removal to do what it can.
  if (file.regular) (void)CutTo(file.stream, 0);
  (void)std::fclose(file.stream);
  file.stream = nullptr;
  // A name that cannot be removed (a folder the user may not write) leaves
  // the file empty, which claims nothing.
  (void)std::remove(file.name);
}

bool CompleteOutput(OutputFile& file, const WavHeaderTable& table, std::uint64_t sampleCount,
                    Trailer trailer) {
  // A buffered write may fail only when it is flushed, and fclose can report
  // success after an earlier flush failed, so the error flag is checked too.
  const std::uint64_t length = kWavHeaderSize + sampleCount + static_cast<std::uint64_t>(trailer);
  if (!FinishWavHeader(file.stream, table, sampleCount, trailer) || std::fflush(file.stream) != 0 ||
      std::ferror(file.stream) != 0 || (file.sizeBefore > length && !CutTo(file.stream, length))) {
    DiscardOutput(file);
    return false;
  }
  const bool closed = std::fclose(file.stream) == 0;
  file.stream = nullptr;
  // The handle is gone, so only the name can go.
  if (!closed) (void)std::remove(file.name);
  return closed;
}
