#include "newfile.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <span>
#include <string_view>
#include <system_error>

#include "inputfile.h"
#include "names.h"
#include "outputfile.h"
#include "process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

constexpr std::string_view kTemporaryMark = ".pcmbank-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kRandomDigits = 8;
// Names tried where one is taken, before giving up.
constexpr int kTemporaryTries = 100;

std::string BaseOf(const std::string& name) { return NameOf(PathOf(name).filename()); }

// The folder that name is in, as name gives it (empty for a bare name).
std::filesystem::path FolderPath(const std::string& name) { return PathOf(name).parent_path(); }

// The most bytes a file system takes in one name (ext4's, NTFS's in
// characters, which are never more than the bytes).
constexpr std::size_t kLongestName = 255;

// ".NAME.pcmbank-", where a temporary name for name starts: NAME cut short,
// at a character's start, where the temporary name would pass what a file
// system takes, so that a long output's name still has a temporary one.
std::string TemporaryStart(const std::string& name) {
  std::string base = BaseOf(name);
  const std::size_t room =
      kLongestName - 1 - kTemporaryMark.size() - kRandomDigits - kTemporaryEnd.size();
  if (base.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  std::string start(1, '.');
  start.append(base).append(kTemporaryMark);
  return start;
}

std::string TemporaryName(const std::string& name) {
  static std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{
        device(), device(),
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string random(kRandomDigits, '0');
  std::uint64_t bits = generator();
  for (char& digit : random) {
    digit = kDigits[bits & 15];
    bits >>= 4;
  }
  return NameOf(FolderPath(name) /
                PathOf(TemporaryStart(name).append(random).append(kTemporaryEnd)));
}

#ifdef _WIN32
// Whether the last call failed for a file of the name it was to make.
bool AlreadyThere() {
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}
#endif

// The last checks before the new bank takes the bank's name: the bank
// still the one that was read (same), and no stop come. Where one fails,
// fault and errno say which.
bool ReadyToSwap(bool same, SwapFault& fault) {
  if (!same) {
    fault = SwapFault::kChanged;
    errno = 0;
    return false;
  }
  fault = SwapFault::kName;
  if (StopRequested()) {
    errno = EINTR;
    return false;
  }
  return true;
}

// Ends the new file that a step failed for, keeping the step's errno.
bool Fail(NewFile& file) {
  const int error = errno;
  AbandonNewFile(file);
  errno = error;
  return false;
}

// Whether a and b hold the same bytes of one file: a link or a rename
// changes its status time, not its bytes.
bool SameBytes(const FileState& a, const FileState& b) {
  return a.known && b.known && SameFile(a.id, b.id) && a.size == b.size && a.modified == b.modified;
}

#ifndef _WIN32

// How much of a file reaches the disk between two looks for a stop.
constexpr off64_t kFlushPiece = off64_t{8} << 20;

// Flushes the file, piece by piece, then what is left (its size, the
// extents) at once. A stop signal fails it between two pieces.
bool Sync(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return false;
  // All of it started at once, to keep the disk busy; then waited for piece
  // by piece.
  (void)sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
  for (off64_t at = 0; at < status.st_size; at += kFlushPiece) {
    if (StopRequested()) {
      errno = EINTR;
      return false;
    }
    (void)sync_file_range(
        descriptor, at, kFlushPiece,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  for (;;) {
    if (StopRequested()) {
      errno = EINTR;
      return false;
    }
    if (fsync(descriptor) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Makes the names in a folder last; a file system that cannot flush a
// folder (it keeps no such state) is not an error.
void SyncFolder(const std::string& folder) {
  const int descriptor = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  (void)fsync(descriptor);
  (void)close(descriptor);
}

// Whether descriptor is still the file that name leads to, not following a
// last symlink.
bool StillNamed(int descriptor, const std::string& name) {
  struct stat mine {};
  struct stat named {};
  return fstat(descriptor, &mine) == 0 && lstat(name.c_str(), &named) == 0 &&
         SameFile(IdOf(mine), IdOf(named));
}

// Gives the file open on descriptor the name, which must be free.
bool LinkDescriptor(int descriptor, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  return errno != EEXIST && linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Gives an unnamed file a temporary name beside the one it will take.
bool NameIt(NewFile& file) {
  if (!file.temporary.empty()) return true;
  for (int tries = 0; tries < kTemporaryTries; ++tries) {
    const std::string temporary = TemporaryName(file.name);
    if (LinkDescriptor(file.descriptor, temporary)) {
      file.temporary = temporary;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// Flushes the new file and gives it its name, which must be free.
bool NameNewFile(NewFile& file) {
  if (!Sync(file.descriptor)) return false;
  if (file.temporary.empty()) {
    if (!LinkDescriptor(file.descriptor, file.name)) return false;
  } else {
    if (link(file.temporary.c_str(), file.name.c_str()) != 0) return false;
    (void)unlink(file.temporary.c_str());
    file.temporary.clear();
  }
  (void)close(file.descriptor);
  file.descriptor = -1;
  SyncFolder(FolderOf(file.name));
  return true;
}

#endif

// Copies the input, from its start, into a new file named to, which must
// be free: a file of that name is never written over.
bool CopyInto(const InputFile& from, const std::string& to) {
  if (!SeekInput(from, 0)) return false;
  NewFile copy;
  if (!CreateNewFile(copy, to)) return false;
  static std::uint8_t buffer[std::size_t{256} * 1024];
  for (;;) {
    // A bank read from the page cache never makes the read wait: a stop is
    // looked for at each block.
    if (StopRequested()) {
      errno = EINTR;
      return Fail(copy);
    }
    const std::ptrdiff_t length = ReadInput(from, buffer);
    if (length == 0) break;
    if (length < 0 ||
        !WriteAll(copy.descriptor, std::span(buffer, static_cast<std::size_t>(length)))) {
      return Fail(copy);
    }
  }
#ifdef _WIN32
  const bool synced = _commit(copy.descriptor) == 0;
  const bool closed = _close(copy.descriptor) == 0;
  copy.descriptor = -1;
  if (synced && closed &&
      MoveFileExW(WideName(copy.temporary.c_str()).c_str(), WideName(to.c_str()).c_str(),
                  MOVEFILE_WRITE_THROUGH) != 0) {
    copy.temporary.clear();
    return true;
  }
  errno = AlreadyThere() ? EEXIST : HeldByAnotherProgram() ? EBUSY : EACCES;
#else
  if (NameNewFile(copy)) return true;
#endif
  return Fail(copy);
}

}  // namespace

std::string WrittenThrough(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = PathOf(name);
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, error); ++hops) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return NameOf(path);
}

void AbandonNewFile(NewFile& file) {
  if (file.descriptor >= 0) {
#ifdef _WIN32
    (void)_close(file.descriptor);
#else
    (void)close(file.descriptor);
#endif
  }
  file.descriptor = -1;
#ifdef _WIN32
  if (!file.temporary.empty()) (void)_wremove(WideName(file.temporary.c_str()).c_str());
#else
  if (!file.temporary.empty()) (void)std::remove(file.temporary.c_str());
#endif
  file.temporary.clear();
}

std::string FolderOf(const std::string& name) {
  const std::filesystem::path folder = FolderPath(name);
  return folder.empty() ? "." : NameOf(folder);
}

bool MayReplace(const std::string& name) {
  using std::filesystem::perms;
  std::error_code error;
  const perms mode = std::filesystem::status(PathOf(name), error).permissions();
  if (!error &&
      (mode & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none) {
    return false;
  }
#ifndef _WIN32
  if (access(name.c_str(), W_OK) != 0 && errno == EACCES) return false;
#endif
  return true;
}

bool NamesDevice(const std::string& name) {
#ifdef _WIN32
  // The name's stem, before any dot and trailing spaces, in any case.
  std::string stem = BaseOf(name);
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
#else
  (void)name;
  return false;
#endif
}

std::uintmax_t HardLinksOf(const std::string& name) {
  std::error_code error;
  const std::uintmax_t links = std::filesystem::hard_link_count(PathOf(name), error);
  return error ? 1 : links;
}

// The temporary names beside name, as the folder lists them now.
std::vector<std::string> TemporariesOf(const std::string& name) {
  std::vector<std::string> found;
  const std::string start = TemporaryStart(name);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(PathOf(FolderOf(name)), error), last;
       !error && entry != last; entry.increment(error)) {
    // The start, eight hexadecimal digits, the end: nothing else.
    const std::string entryName = NameOf(entry->path().filename());
    if (entryName.size() == start.size() + kRandomDigits + kTemporaryEnd.size() &&
        entryName.starts_with(start) && entryName.ends_with(kTemporaryEnd) &&
        entryName.find_first_not_of("0123456789abcdef", start.size()) ==
            start.size() + kRandomDigits) {
      found.push_back(NameOf(FolderPath(name) / PathOf(entryName)));
    }
  }
  return found;
}

#ifdef _WIN32

// A file that a live run has open cannot be removed: a temporary name that
// can be was left by a run that died.
std::vector<std::string> RemoveLeftTemporaries(const std::string& name) {
  std::vector<std::string> removed;
  for (const std::string& temporary : TemporariesOf(name)) {
    const DWORD attributes = GetFileAttributesW(WideName(temporary.c_str()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    if (_wunlink(WideName(temporary.c_str()).c_str()) == 0) removed.push_back(temporary);
  }
  return removed;
}

bool CreateNewFile(NewFile& file, const std::string& name) {
  file = {};
  file.name = name;
  for (int tries = 0; tries < kTemporaryTries; ++tries) {
    const std::string temporary = TemporaryName(name);
    const int descriptor =
        _wopen(WideName(temporary.c_str()).c_str(),
               _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (descriptor >= 0) {
      file.descriptor = descriptor;
      file.temporary = temporary;
      return true;
    }
    if (errno != EEXIST || StopRequested()) return false;
  }
  return false;
}

bool TakeMetadata(const NewFile& file, int from, std::string& what) {
  // A rename over the bank keeps the new file's attributes, not the bank's:
  // the bank's hidden, system and the like are given to it (read-only is
  // refused before, as the user's own word that the bank is not to be
  // written).
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const auto bank = reinterpret_cast<HANDLE>(_get_osfhandle(from));
  const auto made = reinterpret_cast<HANDLE>(_get_osfhandle(file.descriptor));
  FILE_BASIC_INFO old{};
  FILE_BASIC_INFO now{};
  if (GetFileInformationByHandleEx(bank, FileBasicInfo, &old, sizeof old) == 0 ||
      GetFileInformationByHandleEx(made, FileBasicInfo, &now, sizeof now) == 0) {
    return true;  // nothing told, nothing to give
  }
  now.FileAttributes = (now.FileAttributes & ~kKept) | (old.FileAttributes & kKept);
  if (now.FileAttributes == 0) now.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(made, FileBasicInfo, &now, sizeof now) == 0) {
    what = "its attributes";
    errno = EACCES;
    return false;
  }
  return true;
}

namespace {

// Flushes and closes the new file: a file that is open cannot take
// another's place.
bool CloseNewFile(NewFile& file) {
  const bool synced = _commit(file.descriptor) == 0;
  const bool closed = _close(file.descriptor) == 0;
  file.descriptor = -1;
  return synced && closed;
}

}  // namespace

bool PutInPlace(NewFile& file) {
  if (!CloseNewFile(file)) return Fail(file);
  if (MoveFileExW(WideName(file.temporary.c_str()).c_str(), WideName(file.name.c_str()).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    errno = HeldByAnotherProgram() ? EBUSY : EACCES;
    return Fail(file);
  }
  file.temporary.clear();
  return true;
}

bool SwapInPlace(NewFile& file, const Swap& swap, SwapFault& fault) {
  fault = SwapFault::kFlush;
  if (!CloseNewFile(file)) return Fail(file);
  const char* to = file.name.c_str();
  if (!swap.backupThere) {
    // A hard link, or a copy, made only where the name is free.
    fault = SwapFault::kBackup;
    if (CreateHardLinkW(WideName(swap.backup.c_str()).c_str(), WideName(to).c_str(), nullptr) ==
        0) {
      if (AlreadyThere()) {
        errno = EEXIST;
        return Fail(file);
      }
      if (!CopyInto(*swap.bank, swap.backup)) return Fail(file);
    }
  }
  // The bank, closed now (an open file cannot be replaced), must still be
  // the one that was read.
  CloseInput(*swap.bank);
  if (!ReadyToSwap(SameBytes(swap.bank->state, StateOfName(to)), fault)) return Fail(file);
  if (MoveFileExW(WideName(file.temporary.c_str()).c_str(), WideName(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    errno = HeldByAnotherProgram() ? EBUSY : EACCES;
    return Fail(file);
  }
  file.temporary.clear();
  fault = SwapFault::kNone;
  return true;
}

#else

std::vector<std::string> RemoveLeftTemporaries(const std::string& name) {
  std::vector<std::string> removed;
  for (const std::string& temporary : TemporariesOf(name)) {
    const int descriptor =
        open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) continue;
    // A live run holds its file locked; one that no run holds, still under
    // that name, was left by a run that died.
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        flock(descriptor, LOCK_EX | LOCK_NB) == 0 && StillNamed(descriptor, temporary) &&
        unlink(temporary.c_str()) == 0) {
      removed.push_back(temporary);
    }
    (void)close(descriptor);
  }
  return removed;
}

bool CreateNewFile(NewFile& file, const std::string& name) {
  file = {};
  file.name = name;
#ifdef O_TMPFILE
  const int unnamed = OpenRetrying(FolderOf(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC);
  if (unnamed >= 0) {
    // Locked too, for the moment it has a temporary name.
    (void)flock(unnamed, LOCK_EX | LOCK_NB);
    file.descriptor = unnamed;
    return true;
  }
  if (StopRequested()) return false;
#endif
  for (int tries = 0; tries < kTemporaryTries; ++tries) {
    const std::string temporary = TemporaryName(name);
    const int descriptor =
        OpenRetrying(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
      if (errno == EEXIST && !StopRequested()) continue;
      return false;
    }
    // Another run clearing what dead runs left may have taken the name away
    // before the lock: then the next name.
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0 && StillNamed(descriptor, temporary)) {
      file.descriptor = descriptor;
      file.temporary = temporary;
      return true;
    }
    (void)close(descriptor);
  }
  errno = EEXIST;
  return false;
}

bool TakeMetadata(const NewFile& file, int from, std::string& what) {
  struct stat old {};
  struct stat fresh {};
  if (fstat(from, &old) != 0 || fstat(file.descriptor, &fresh) != 0) {
    what = "mode";
    return false;
  }
  // The owner first: changing it clears the set-ID bits, which the mode
  // then gives back.
  if ((old.st_uid != fresh.st_uid || old.st_gid != fresh.st_gid) &&
      fchown(file.descriptor, old.st_uid, old.st_gid) != 0) {
    what = "owner and group";
    return false;
  }
  std::vector<char> names(4096);
  ssize_t length = flistxattr(from, names.data(), names.size());
  if (length < 0 && errno == ERANGE) {
    length = flistxattr(from, nullptr, 0);
    if (length > 0) {
      names.resize(static_cast<std::size_t>(length));
      length = flistxattr(from, names.data(), names.size());
    }
  }
  if (length < 0 && errno != ENOTSUP) {
    what = "extended attributes";
    return false;
  }
  std::vector<char> value;
  for (std::size_t at = 0; length > 0 && at < static_cast<std::size_t>(length);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    const ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) continue;  // gone meanwhile
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0 || fsetxattr(file.descriptor, name.c_str(), value.data(),
                             static_cast<std::size_t>(got), 0) != 0) {
      what = "extended attribute " + name;
      return false;
    }
  }
  if (fchmod(file.descriptor, old.st_mode & 07777) != 0) {
    what = "mode";
    return false;
  }
  return true;
}

namespace {

// Exchanges the two names' files in one step; false with EINVAL where the
// file system cannot.
bool Exchange(const std::string& one, const std::string& other) {
#ifdef RENAME_EXCHANGE
  return renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
#else
  errno = EINVAL;
  return false;
#endif
}

}  // namespace

bool PutInPlace(NewFile& file) {
  if (!Sync(file.descriptor) || !NameIt(file)) return Fail(file);
  if (StopRequested() || std::rename(file.temporary.c_str(), file.name.c_str()) != 0) {
    return Fail(file);
  }
  file.temporary.clear();
  (void)close(file.descriptor);
  file.descriptor = -1;
  SyncFolder(FolderOf(file.name));
  return true;
}

bool SwapInPlace(NewFile& file, const Swap& swap, SwapFault& fault) {
  fault = SwapFault::kFlush;
  if (!Sync(file.descriptor) || !NameIt(file)) return Fail(file);
  const int bank = swap.bank->descriptor;
  const FileState& read = swap.bank->state;
  if (!swap.backupThere) {
    // The file that was read, whatever its name holds by now; never over
    // a file of the backup's name.
    fault = SwapFault::kBackup;
    if (!LinkDescriptor(bank, swap.backup) &&
        (errno == EEXIST || !CopyInto(*swap.bank, swap.backup))) {
      return Fail(file);
    }
    SyncFolder(FolderOf(swap.backup));
  }
  if (!ReadyToSwap(SameBytes(read, StateOf(bank)) && StillNamed(bank, file.name), fault)) {
    return Fail(file);
  }
  if (Exchange(file.temporary, file.name)) {
    // What the exchange took out must be the bank that was read, as it was:
    // else another writer came in between, and gets its file back.
    if (!SameBytes(read, StateOf(bank)) || !StillNamed(bank, file.temporary)) {
      (void)Exchange(file.temporary, file.name);
      fault = SwapFault::kChanged;
      errno = 0;
      return Fail(file);
    }
    // The old bank's last name but the backup's.
    (void)unlink(file.temporary.c_str());
  } else if ((errno != EINVAL && errno != ENOSYS) ||
             std::rename(file.temporary.c_str(), file.name.c_str()) != 0) {
    return Fail(file);
  }
  file.temporary.clear();
  (void)close(file.descriptor);
  file.descriptor = -1;
  SyncFolder(FolderOf(file.name));
  fault = SwapFault::kNone;
  return true;
}

#endif
