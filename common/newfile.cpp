#include "newfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>

#include "inputfile.h"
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
#include <unistd.h>
#endif

namespace {

// How many runs may write beside one another into one name.
constexpr int kTemporaries = 100;

std::string TemporaryName(const std::string& name, int number) {
  return name + ".tmp" + (number > 0 ? std::to_string(number) : "");
}

bool Exists(const char* name) {
  std::error_code error;
  return std::filesystem::symlink_status(name, error).type() !=
         std::filesystem::file_type::not_found;
}

// Copies the file from names into a new file that becomes to, flushed.
bool CopyInto(const char* from, const std::string& to) {
  InputFile source;
  if (!OpenInput(source, from)) return false;
  NewFile copy;
  if (!CreateNewFile(copy, to)) {
    const int error = errno;
    CloseInput(source);
    errno = error;
    return false;
  }
  static std::uint8_t buffer[std::size_t{256} * 1024];
  for (;;) {
    const std::ptrdiff_t length = ReadInput(source, buffer);
    if (length == 0) break;
    if (length < 0 ||
        !WriteAll(copy.descriptor, std::span(buffer, static_cast<std::size_t>(length)))) {
      const int error = errno;
      AbandonNewFile(copy);
      CloseInput(source);
      errno = error;
      return false;
    }
  }
  CloseInput(source);
  Backup none = Backup::kNone;
  return PutInPlace(copy, nullptr, none);
}

#ifndef _WIN32

std::string FolderOf(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  return folder.empty() ? "." : folder.string();
}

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

// Gives an unnamed file a temporary name beside the one it will take.
bool NameIt(NewFile& file) {
  if (!file.temporary.empty()) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(file.descriptor);
  for (int number = 0; number < kTemporaries; ++number) {
    const std::string temporary = TemporaryName(file.name, number);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno != EEXIST &&
         linkat(file.descriptor, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0)) {
      file.temporary = temporary;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

#endif

}  // namespace

std::string WrittenThrough(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = name;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, error); ++hops) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path.string();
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
  if (!file.temporary.empty()) (void)std::remove(file.temporary.c_str());
  file.temporary.clear();
}

#ifdef _WIN32

// A file that a live run has open cannot be removed: a temporary name that
// can be was left by a run that died.
std::vector<std::string> RemoveLeftTemporaries(const std::string& name) {
  std::vector<std::string> removed;
  for (int number = 0; number < kTemporaries; ++number) {
    const std::string temporary = TemporaryName(name, number);
    const DWORD attributes = GetFileAttributesA(temporary.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    if (_unlink(temporary.c_str()) == 0) removed.push_back(temporary);
  }
  return removed;
}

bool CreateNewFile(NewFile& file, const std::string& name) {
  file = {};
  file.name = name;
  for (int number = 0; number < kTemporaries; ++number) {
    const std::string temporary = TemporaryName(name, number);
    const int descriptor =
        _open(temporary.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT,
              _S_IREAD | _S_IWRITE);
    if (descriptor >= 0) {
      file.descriptor = descriptor;
      file.temporary = temporary;
      return true;
    }
    if (errno != EEXIST || StopRequested()) return false;
  }
  return false;
}

bool PutInPlace(NewFile& file, const char* backup, Backup& made) {
  made = Backup::kNone;
  const bool synced = _commit(file.descriptor) == 0;
  // A file that is open cannot take another's place.
  const bool closed = _close(file.descriptor) == 0;
  file.descriptor = -1;
  const auto fail = [&] {
    const int error = errno;
    AbandonNewFile(file);
    errno = error;
    return false;
  };
  if (!synced || !closed) return fail();
  const char* from = file.temporary.c_str();
  const char* to = file.name.c_str();
  if (backup != nullptr && Exists(to)) {
    if (Exists(backup)) {
      made = Backup::kKept;
    } else if (ReplaceFileA(to, from, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) !=
               0) {
      made = Backup::kMade;
      file.temporary.clear();
      return true;
    } else if (CreateHardLinkA(backup, to, nullptr) == 0 && !CopyInto(to, backup)) {
      return fail();
    } else {
      made = Backup::kMade;
    }
  }
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    errno = EACCES;
    return fail();
  }
  file.temporary.clear();
  return true;
}

#else

std::vector<std::string> RemoveLeftTemporaries(const std::string& name) {
  std::vector<std::string> removed;
  for (int number = 0; number < kTemporaries; ++number) {
    const std::string temporary = TemporaryName(name, number);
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
  for (int number = 0; number < kTemporaries; ++number) {
    const std::string temporary = TemporaryName(name, number);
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

bool PutInPlace(NewFile& file, const char* backup, Backup& made) {
  made = Backup::kNone;
  const auto fail = [&] {
    const int error = errno;
    AbandonNewFile(file);
    errno = error;
    return false;
  };
  if (!Sync(file.descriptor) || !NameIt(file)) return fail();
  const char* to = file.name.c_str();
  if (backup != nullptr && Exists(to)) {
    bool kept = Exists(backup);
    bool linked = false;
    if (!kept) {
      linked = link(to, backup) == 0;
      kept = !linked && errno == EEXIST;  // another run made it meanwhile
    }
    if (kept) {
      made = Backup::kKept;
    } else if (linked || CopyInto(to, backup)) {
      made = Backup::kMade;
      SyncFolder(FolderOf(backup));
    } else {
      return fail();
    }
  }
  if (StopRequested() || std::rename(file.temporary.c_str(), to) != 0) return fail();
  file.temporary.clear();
  (void)close(file.descriptor);
  file.descriptor = -1;
  SyncFolder(FolderOf(file.name));
  return true;
}

#endif
