#include "outputfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "process.h"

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

enum class Patch { kWritten, kCannotSeek, kFailed };

// Whether an existing file that the name leads to may be written: it is
// surely not the input, and not where standard output goes.
bool MayWrite(const FileId& id, const KeptFiles& kept) {
  return KnownApart(id, kept.input) && !SameFile(id, kept.console);
}

#ifdef _WIN32

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

constexpr int kWriteFlags = _O_WRONLY | _O_BINARY | _O_NOINHERIT;

int CreateNew(const char* name) {
  return _open(name, kWriteFlags | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
}

// Opens an existing name without truncating it and tells what it is.
// Returns its descriptor, or -1.
int OpenExisting(const char* name, const KeptFiles& kept, OutputFile& file) {
  const int descriptor = _open(name, kWriteFlags | _O_CREAT, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return -1;
  const HANDLE handle = HandleOf(descriptor);
  file.regular = GetFileType(handle) == FILE_TYPE_DISK;
  if (!file.regular) return descriptor;
  FILE_STANDARD_INFO info{};
  file.id = IdentifyDescriptor(descriptor);
  if (!MayWrite(file.id, kept) ||
      GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) == 0) {
    (void)_close(descriptor);
    return -1;
  }
  if (info.NumberOfLinks > 1) {
    // Written through, every other name of the file would change with it.
    (void)_close(descriptor);
    if (_unlink(name) != 0) return -1;
    file.id = {};
    return CreateNew(name);
  }
  file.sizeBefore = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
  return descriptor;
}

bool WriteAllOf(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int written = _write(descriptor, bytes.data(), chunk);
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

Patch WriteAt(const OutputFile& file, std::size_t offset, std::span<const std::uint8_t> bytes) {
  if (!file.regular) return Patch::kCannotSeek;
  if (_lseeki64(file.descriptor, static_cast<long long>(offset), SEEK_SET) < 0) {
    return Patch::kFailed;
  }
  return WriteAllOf(file.descriptor, bytes) ? Patch::kWritten : Patch::kFailed;
}

bool CutTo(int descriptor, std::uint64_t length) {
  return _chsize_s(descriptor, static_cast<long long>(length)) == 0;
}

bool Close(int descriptor) { return _close(descriptor) == 0; }

// Windows keeps an open file's name, so the name is removed after the close;
// only a disk file of ours is ever discarded.
bool MayRemove(const OutputFile& file) { return file.regular; }

#else

constexpr int kWriteFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;

// Exclusive creation: a new file cannot be the input, holds nothing to cut,
// is surely a regular file and costs one system call, as many as a plain
// creation.
int CreateNew(const char* name) { return OpenRetrying(name, kWriteFlags | O_CREAT | O_EXCL); }

bool IsSymlink(const char* name) {
  struct stat status {};
  return lstat(name, &status) == 0 && S_ISLNK(status.st_mode);
}

int OpenExisting(const char* name, const KeptFiles& kept, OutputFile& file) {
  const int descriptor = OpenRetrying(name, kWriteFlags | O_CREAT);
  if (descriptor < 0) return -1;
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !MayWrite(IdOf(status), kept)) {
    (void)close(descriptor);
    return -1;
  }
  file.id = IdOf(status);
  file.regular = S_ISREG(status.st_mode);
  if (file.regular && status.st_nlink > 1 && !IsSymlink(name)) {
    // Written through, every other name of the file would change with it.
    (void)close(descriptor);
    if (unlink(name) != 0) return -1;
    file.id = {};
    return CreateNew(name);
  }
  file.sizeBefore = file.regular ? static_cast<std::uint64_t>(status.st_size) : 0;
  return descriptor;
}

// A write cut short by a signal (with an error, or with part of the bytes
// written, as a pipe does) goes on unless that signal stops the run.
bool WriteAllOf(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      if (!bytes.empty() && StopRequested()) return false;
    } else if (written == 0 || errno != EINTR || StopRequested()) {
      return false;
    }
  }
  return true;
}

// One system call instead of a seek and a write: the file is closed next,
// so its position need not move.
Patch WriteAt(const OutputFile& file, std::size_t offset, std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t written =
        pwrite(file.descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written == static_cast<ssize_t>(bytes.size())) return Patch::kWritten;
    if (written < 0 && errno == EINTR && !StopRequested()) continue;
    return written < 0 && errno == ESPIPE ? Patch::kCannotSeek : Patch::kFailed;
  }
}

bool CutTo(int descriptor, std::uint64_t length) {
  for (;;) {
    if (ftruncate(descriptor, static_cast<off_t>(length)) == 0) return true;
    if (errno != EINTR || StopRequested()) return false;
  }
}

// After a failed close the descriptor is gone whatever the reason, so it is
// not closed again.
bool Close(int descriptor) { return close(descriptor) == 0; }

// Only the regular file that was written, and only while the name still
// leads to it: a pipe, device or socket of the name, or a file that took the
// name meanwhile, stays.
bool MayRemove(const OutputFile& file) {
  struct stat status {};
  if (!file.regular || stat(file.name, &status) != 0) return false;
  // A file created new is first identified here, which a run that succeeds
  // never needs.
  const FileId written = file.descriptor >= 0 ? IdentifyDescriptor(file.descriptor) : file.id;
  return !written.known || SameFile(IdOf(status), written);
}

#endif

bool Flush(OutputFile& file) {
  const bool written = WriteAllOf(file.descriptor, file.buffer.first(file.buffered));
  file.flushed = file.flushed || file.buffered > 0;
  file.buffered = 0;
  return written;
}

bool Append(OutputFile& file, std::uint8_t byte) {
  if (file.buffered == file.buffer.size() && !Flush(file)) return false;
  file.buffer[file.buffered++] = byte;
  return true;
}

// Writes both size fields and the table bytes between them, so that a
// single write finishes the header. An output that cannot seek at all (a
// pipe, say) is reported and is no failure: every sample has gone out all the
// same, and the data size is still tried on its own. A file that can seek
// but failed to cannot be completed, so that is a failure like a lost write.
bool FinishWavHeader(const OutputFile& file, const WavHeaderTable& table, std::uint64_t sampleCount,
                     Trailer trailer) {
  const WavHeaderBytes header = FinishedHeader(table, sampleCount, trailer);
  const std::span<const std::uint8_t> fields(header.data() + kRiffSizeOffset,
                                             kWavHeaderSize - kRiffSizeOffset);
  for (const std::span<const std::uint8_t> patch : {fields, fields.last(4)}) {
    const std::size_t offset = static_cast<std::size_t>(patch.data() - header.data());
    switch (WriteAt(file, offset, patch)) {
      case Patch::kWritten:
        return true;
      case Patch::kFailed:
        return false;
      case Patch::kCannotSeek:
        Say("Could not fix header\n");
        break;
    }
  }
  return true;
}

// A file that could not be cut to nothing claims nothing either: both size
// fields become zero, where the file holds them. Each write is tried even
// after a stop signal, which may be what cut the cut short.
void ClaimNothing(const OutputFile& file) {
  std::uint64_t length = 0;
  if (!LengthOf(file.descriptor, length)) return;
  constexpr std::uint8_t kZero[4] = {};
  for (const std::size_t offset : {kRiffSizeOffset, kDataSizeOffset}) {
    if (length >= offset + sizeof kZero) (void)WriteAt(file, offset, kZero);
  }
}

}  // namespace

KeptFiles KeepApart(const InputFile& input) {
  return {input.id, IdentifyDescriptor(1)};  // standard output
}

bool OpenOutput(OutputFile& file, const char* name, const KeptFiles& kept,
                std::span<std::uint8_t> buffer) {
  // A run meets earlier outputs for none of its files or for most of them,
  // so the way that served the last file (written over an earlier one, or
  // not) is tried first.
  OutputFile opened;
  opened.name = name;
  opened.regular = true;
  if (file.sizeBefore == 0) opened.descriptor = CreateNew(name);
  if (opened.descriptor < 0) {
    if (StopRequested()) return false;
    opened.descriptor = OpenExisting(name, kept, opened);
    if (opened.descriptor < 0) return false;
  }
  opened.buffer = buffer;
  file = opened;
  return true;
}

void WriteWavHeader(OutputFile& file, const WavHeaderTable& table) {
  const WavHeaderBytes header = TableHeader(table);
  std::copy(header.begin(), header.end(), file.buffer.begin());
  file.buffered = header.size();
}

std::size_t TakeSamples(OutputFile& file, std::span<const std::uint8_t> codes) {
  if (file.buffered == file.buffer.size() && !Flush(file)) return kStopScan;
  const std::size_t room = std::min(codes.size(), file.buffer.size() - file.buffered);
  const std::size_t taken = DecodeToMarker(codes.first(room), file.buffer.data() + file.buffered);
  file.buffered += taken;
  return taken;
}

void DiscardOutput(OutputFile& file) {
  // Pipes and devices hold nothing to cut; a regular file that cannot be cut
  // is at least made to claim nothing, and its name's removal then does
  // what it can.
  if (file.regular && !CutTo(file.descriptor, 0)) ClaimNothing(file);
  const bool removable = MayRemove(file);
  (void)Close(file.descriptor);
  file.descriptor = -1;
  // A name that cannot be removed (a folder the user may not write) leaves
  // the file empty, which claims nothing.
  if (removable) (void)std::remove(file.name);
}

bool CompleteOutput(OutputFile& file, const WavHeaderTable& table, std::uint64_t sampleCount,
                    Trailer trailer) {
  const std::uint64_t length = WavFileSize(sampleCount, trailer);
  bool written = trailer == Trailer::kNone || Append(file, 0);
  if (written && !file.flushed) {
    // All of the file is still here: it goes out whole, sizes and all, also
    // to an output that cannot seek.
    const WavHeaderBytes header = FinishedHeader(table, sampleCount, trailer);
    std::copy(header.begin(), header.end(), file.buffer.begin());
    written = Flush(file);
  } else {
    written = written && Flush(file) && FinishWavHeader(file, table, sampleCount, trailer);
  }
  if (!written || (file.sizeBefore > length && !CutTo(file.descriptor, length))) {
    DiscardOutput(file);
    return false;
  }
  if (Close(file.descriptor)) {
    file.descriptor = -1;
    return true;
  }
  // The handle is gone, so only the name can go.
  file.descriptor = -1;
  if (MayRemove(file)) (void)std::remove(file.name);
  return false;
}

bool WriteAll(int descriptor, std::span<const std::uint8_t> bytes) {
  return WriteAllOf(descriptor, bytes);
}
