/*
 * Opens, identifies, reads and locks input files behind one set of functions, with separate
 * Windows and POSIX bodies. An InputFile owns its descriptor and carries the FileState taken at
 * opening; Unchanged later sets that state against both descriptor and name, to notice a file
 * rewritten or replaced. A pipe can take another way: BeginStreamCopy makes a disk file,
 * CopyStreamTo fills it as far as asked, and EndStreamCopy hands it over as the new input, while
 * AbandonStreamCopy is the way out before that. Retry loops give up once a stop is requested.
 */
#include "inputfile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "names.h"
#include "outputfile.h"
#include "process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

FileId IdentifyDescriptor(int descriptor) {
  // Asks for nothing that a handle opened for writing alone may not tell.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  FILE_ID_INFO info{};
  if (handle == INVALID_HANDLE_VALUE ||
      GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) == 0) {
    // With known false, SameFile and KnownApart both answer false, so nothing is concluded from
    // this id.
    return {};
  }
  FileId id{true, info.VolumeSerialNumber, 0, 0, true};
  // The identifier has 16 bytes: the first 8 go to index, the last 8 to indexHigh.
  std::memcpy(&id.index, info.FileId.Identifier, sizeof id.index);
  std::memcpy(&id.indexHigh, info.FileId.Identifier + sizeof id.index, sizeof id.indexHigh);
  id.volumeKnown = info.VolumeSerialNumber != 0;
  return id;
}

namespace {

// Opens a file to read, sharing it with every other program's reading,
// writing and deleting (a stream's copy is deleted once it is closed, and
// can be opened again only so); the watch on a file tells of any change.
// errno says why not: EBUSY where another program holds it unshared.
int OpenShared(const char* name) {
  const HANDLE handle = CreateFileW(WideName(name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // CreateFileW reports through GetLastError, while callers such as ConvertToWav look for EBUSY
    // in errno.
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        errno = EBUSY;
        break;
      default:
        errno = EACCES;  // a folder too: Windows opens none as a file
    }
    return -1;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  // A descriptor, once made, owns the handle and closes it too; where none is made, the handle
  // would leak without this.
  if (descriptor < 0) (void)CloseHandle(handle);
  return descriptor;
}

}  // namespace

// A file whose id or state cannot be told still opens, with known false, and Unchanged then
// answers false for it.
bool OpenInput(InputFile& input, const char* name) {
  const int descriptor = OpenShared(name);
  if (descriptor < 0) return false;
  input = {descriptor, IdentifyDescriptor(descriptor), StateOf(descriptor)};
  return true;
}

// One _read may bring fewer bytes than asked, as from a pipe, so a short count is not the end of
// input; ReadFully loops for that. The block must stay within INT_MAX bytes, the most _read
// accepts.
std::ptrdiff_t ReadInput(const InputFile& input, std::span<std::uint8_t> block) {
  const int length = _read(input.descriptor, block.data(), static_cast<unsigned>(block.size()));
  return length;
}

bool SeekInput(const InputFile& input, std::uint64_t offset) {
  return _lseeki64(input.descriptor, static_cast<long long>(offset), SEEK_SET) >= 0;
}

bool LengthOf(int descriptor, std::uint64_t& length) {
  const long long size = _filelengthi64(descriptor);
  // A failed call gives -1, which lands in length as 2^64 - 1: length counts only where the result
  // is true.
  length = static_cast<std::uint64_t>(size);
  return size >= 0;
}

void CloseInput(InputFile& input) {
  (void)_close(input.descriptor);
  // The id and state stay for later comparison: on Windows SwapInPlace closes the bank and still
  // checks its state afterwards.
  input.descriptor = -1;
}

bool LockInput(const InputFile& input) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(input.descriptor));
  OVERLAPPED past{};
  // The two halves make offset 0x7FFFFFFFFFFFFFFE, which is 2^63 - 2. Windows enforces such locks
  // against reads too, so locking bytes in use would block other readers.
  past.Offset = 0xFFFFFFFEU;
  past.OffsetHigh = 0x7FFFFFFFU;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &past) !=
      0) {
    return true;
  }
  // The errno that flock gives for a held lock, so that callers test one value on both systems.
  errno = EWOULDBLOCK;
  return false;
}

#else

FileId IdOf(const struct stat& status) {
  return {true, static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino), 0, true};
}

namespace {

FileState StateOfStatus(const struct stat& status) {
  FileState state;
  state.id = IdOf(status);
  state.size = static_cast<std::uint64_t>(status.st_size);
  // Seconds are widened before the multiplication, whose result outgrows 32 bits: 3 s and 5 ns
  // become 3,000,000,005.
  state.modified =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  state.changed =
      static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  state.known = true;
  return state;
}

}  // namespace

int OpenRetrying(const char* name, int flags) {
  for (;;) {
    const int descriptor = open(name, flags, 0666);
    // EINTR without a stop means that some other signal cut the open short, so it is tried again.
    if (descriptor >= 0 || errno != EINTR || StopRequested()) return descriptor;
  }
}

FileId IdentifyDescriptor(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 ? IdOf(status) : FileId{};
}

bool OpenInput(InputFile& input, const char* name) {
  const int descriptor = OpenRetrying(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  // POSIX lets a folder be opened for reading, so it must be turned away here. The one fstat
  // result serves both id and state, which therefore agree.
  if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
    (void)close(descriptor);
    return false;
  }
  input = {descriptor, IdOf(status), StateOfStatus(status)};
  return true;
}

std::ptrdiff_t ReadInput(const InputFile& input, std::span<std::uint8_t> block) {
  for (;;) {
    const ssize_t length = read(input.descriptor, block.data(), block.size());
    if (length >= 0 || errno != EINTR || StopRequested()) return length;
  }
}

bool SeekInput(const InputFile& input, std::uint64_t offset) {
  return lseek(input.descriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool LengthOf(int descriptor, std::uint64_t& length) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return false;
  length = static_cast<std::uint64_t>(status.st_size);
  return true;
}

void CloseInput(InputFile& input) {
  (void)close(input.descriptor);
  input.descriptor = -1;
}

// flock ties the lock to this opening of the file, not to the process: a second open of the same
// file is refused the lock even within one process.
bool LockInput(const InputFile& input) { return flock(input.descriptor, LOCK_EX | LOCK_NB) == 0; }

#ifdef __linux__

bool IsStream(const InputFile& input) {
  // Moving by 0 from the current position disturbs nothing in a seekable file. Failures other than
  // ESPIPE do not make the input a stream.
  return lseek(input.descriptor, 0, SEEK_CUR) < 0 && errno == ESPIPE;
}

namespace {

// A file of no name in folder: one the system makes so, or one made and
// unlinked at once.
int NamelessFile(const std::string& folder) {
  // O_EXCL together with O_TMPFILE keeps the file from being linked to a name later. A file system
  // without O_TMPFILE fails here and takes the mkostemp way.
  const int made = OpenRetrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL);
  if (made >= 0 || StopRequested()) return made;
  std::string name = folder + "/.pcmbank-stream-XXXXXX";
  // mkostemp writes its chosen characters over the X's in name, so the unlink removes the file
  // really made; its data lives until the descriptor is closed.
  const int kept = mkostemp(name.data(), O_CLOEXEC);
  if (kept >= 0) (void)unlink(name.c_str());
  return kept;
}

}  // namespace

bool BeginStreamCopy(StreamCopy& copy) {
  // This closes nothing: a copy still open must be ended or abandoned first.
  copy = {};
  copy.descriptor = NamelessFile(".");
  if (copy.descriptor < 0 && !StopRequested()) {
    const char* temporary = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the mkostemp name would lie in the root folder.
    copy.descriptor = NamelessFile(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp");
  }
  return copy.descriptor >= 0;
}

bool EndStreamCopy(StreamCopy& copy, InputFile& input, std::string& path) {
  struct stat status {};
  // Writing left the position at the end, so the reader needs it moved back. The state is taken
  // after the last write, or Unchanged would report a difference at once.
  if (lseek(copy.descriptor, 0, SEEK_SET) != 0 || fstat(copy.descriptor, &status) != 0) {
    return false;
  }
  CloseInput(input);
  input = {copy.descriptor, IdOf(status), StateOfStatus(status)};
  // Descriptor 7 gives /proc/self/fd/7, which opens the file though it has no name, but only while
  // 7 stays open in this process.
  path = "/proc/self/fd/" + std::to_string(copy.descriptor);
  // input owns the descriptor now; a later AbandonStreamCopy must not close it under the reader.
  copy.descriptor = -1;
  return true;
}

void AbandonStreamCopy(StreamCopy& copy) {
  if (copy.descriptor >= 0) (void)close(copy.descriptor);
  copy.descriptor = -1;
}

#endif

#endif

#if defined(__linux__) || defined(_WIN32)

bool CopyStreamTo(StreamCopy& copy, const InputFile& input, std::uint64_t size) {
  std::array<std::uint8_t, std::size_t{64} * 1024> block{};
  // Whole blocks may overshoot size: asked for 100,000 bytes, two full reads of 65,536 leave
  // 131,072. A later call with a larger size goes on from there, and one with a size already
  // reached reads nothing.
  while (!copy.ended && copy.size < size) {
    // A stream that never makes the read wait is stopped here.
    if (StopRequested()) {
      errno = EINTR;
      return false;
    }
    const std::ptrdiff_t length = ReadInput(input, block);
    if (length < 0) return false;
    if (length == 0) copy.ended = true;
    if (!WriteAll(copy.descriptor, std::span(block.data(), static_cast<std::size_t>(length)))) {
      return false;
    }
    copy.size += static_cast<std::uint64_t>(length);
  }
  return true;
}

#endif

bool OpenStandardInput(InputFile& input) {
#ifdef _WIN32
  (void)_setmode(0, _O_BINARY);
  // The duplicate takes over the binary mode, so that is set first: in text mode CR LF would
  // shrink to LF and a byte 0x1A could end the input.
  const int descriptor = _dup(0);
#else
  // The duplicate gets a number of at least 3, so closing the input leaves standard input open.
  const int descriptor = fcntl(0, F_DUPFD_CLOEXEC, 3);
#endif
  if (descriptor < 0) return false;
  input = {descriptor, IdentifyDescriptor(descriptor), StateOf(descriptor)};
  return true;
}

std::ptrdiff_t ReadFully(const InputFile& input, std::span<std::uint8_t> block) {
  std::size_t filled = 0;
  // For a block of 44 bytes, reads of 30 and 14 return 44; 30 and then the end return 30. A
  // failure returns -1 even after some bytes were taken.
  while (filled < block.size()) {
    const std::ptrdiff_t length = ReadInput(input, block.subspan(filled));
    if (length < 0) return -1;
    if (length == 0) break;
    filled += static_cast<std::size_t>(length);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

#ifdef _WIN32

FileState StateOf(int descriptor) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FileState state;
  state.id = IdentifyDescriptor(descriptor);
  if (!state.id.known || handle == INVALID_HANDLE_VALUE ||
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
      GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0) {
    // One failed query makes the whole state unknown, so a half-filled one is never compared.
    return {};
  }
  state.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  state.modified = basic.LastWriteTime.QuadPart;
  state.changed = basic.ChangeTime.QuadPart;
  state.known = true;
  return state;
}

FileState StateOfName(const char* name) {
  const int descriptor = OpenShared(name);
  // A file that another program holds unshared cannot be opened here, so its state is unknown and
  // counts as changed.
  if (descriptor < 0) return {};
  const FileState state = StateOf(descriptor);
  (void)_close(descriptor);
  return state;
}

#else

FileState StateOf(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 ? StateOfStatus(status) : FileState{};
}

FileState StateOfName(const char* name) {
  struct stat status {};
  return stat(name, &status) == 0 ? StateOfStatus(status) : FileState{};
}

#endif

bool Unchanged(const FileState& before, int descriptor, const char* name) {
  // The descriptor shows writes to the opened file; the name shows a replacement by rename, after
  // which the descriptor still leads to the old file.
  return SameState(before, StateOf(descriptor)) && SameState(before, StateOfName(name));
}

#ifdef _WIN32

bool IsStream(const InputFile& input) {
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(input.descriptor)));
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

namespace {

// A hidden file in folder that Windows deletes once its last handle is
// closed, however the process ends; opened again by its name while it is
// open (OpenShared).
int CopyFileIn(const std::string& folder, std::string& name) {
  static unsigned tries = 0;
  for (int attempt = 0; attempt < 100 && !StopRequested(); ++attempt) {
    // The eight digits only make a clash unlikely; CREATE_NEW decides. The static counter changes
    // the sum for each attempt, even within one clock tick.
    char digits[24];
    (void)std::snprintf(
        digits, sizeof digits, "%08lx",
        (GetCurrentProcessId() * 2654435761UL + GetTickCount() + ++tries * 40503UL) & 0xffffffffUL);
    name = folder + "\\.pcmbank-stream-" + digits + ".tmp";
    const HANDLE handle = CreateFileW(
        WideName(name.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      const int descriptor =
          _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
      if (descriptor < 0) (void)CloseHandle(handle);
      return descriptor;
    }
    // Only a taken name is worth another attempt; a folder that refuses the file would refuse the
    // next name too.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  errno = EACCES;
  return -1;
}

}  // namespace

bool BeginStreamCopy(StreamCopy& copy) {
  copy = {};
  copy.descriptor = CopyFileIn(".", copy.name);
  if (copy.descriptor < 0 && !StopRequested()) {
    wchar_t folder[MAX_PATH + 1];
    char utf8[4 * MAX_PATH + 4];
    // A result above MAX_PATH means that the buffer was too small. In UTF-8 a UTF-16 unit needs at
    // most 3 bytes, so 260 units and the ending zero take 781 of the 1,044 bytes.
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length > 0 && length <= MAX_PATH &&
        WideCharToMultiByte(CP_UTF8, 0, folder, -1, utf8, sizeof utf8, nullptr, nullptr) > 0) {
      copy.descriptor = CopyFileIn(utf8, copy.name);
    }
  }
  return copy.descriptor >= 0;
}

bool EndStreamCopy(StreamCopy& copy, InputFile& input, std::string& path) {
  if (_lseeki64(copy.descriptor, 0, SEEK_SET) != 0) return false;
  CloseInput(input);
  // The file vanishes when input is closed, so path must be opened before that.
  input = {copy.descriptor, IdentifyDescriptor(copy.descriptor), StateOf(copy.descriptor)};
  path = copy.name;
  copy.descriptor = -1;
  return true;
}

void AbandonStreamCopy(StreamCopy& copy) {
  if (copy.descriptor >= 0) (void)_close(copy.descriptor);
  copy.descriptor = -1;
}

#elif !defined(__linux__)

// No input is taken for a stream: a pipe is read as it comes.
bool IsStream(const InputFile& /*input*/) { return false; }
bool BeginStreamCopy(StreamCopy& /*copy*/) { return false; }
bool CopyStreamTo(StreamCopy& /*copy*/, const InputFile& /*input*/, std::uint64_t /*size*/) {
  return false;
}
bool EndStreamCopy(StreamCopy& /*copy*/, InputFile& /*input*/, std::string& /*path*/) {
  return false;
}
void AbandonStreamCopy(StreamCopy& /*copy*/) {}

#endif
