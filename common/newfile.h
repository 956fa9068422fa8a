// A whole file put in place at once: written where no reader sees it,
// flushed, and only then given its name, so that the name always holds the
// old file or the new one, never a part, and a run that dies leaves nothing
// that a later run does not clear away.
#pragma once

#include <string>
#include <vector>

struct NewFile {
  int descriptor = -1;    // open for reading and writing; -1 once ended
  std::string name;       // the name it takes
  std::string temporary;  // the name it has meanwhile; empty while it has none
};

// The name to put a new file for name in place under: name, or where name is
// a symlink, the file it leads to, so that the link stays a link and is
// written through, as the other programs write through one.
[[nodiscard]] std::string WrittenThrough(const std::string& name);

// Removes the temporary files that runs which died (killed, crashed, cut off
// by a power cut) left beside name: those that no live run holds. Returns
// their names.
[[nodiscard]] std::vector<std::string> RemoveLeftTemporaries(const std::string& name);

// Creates the file that will become name, in name's folder: on Linux a file
// with no name at all (O_TMPFILE), which vanishes with the process; where
// the file system cannot make one, and on Windows, NAME.tmp (or NAME.tmp1 and
// on, where that is taken), held locked (on Windows open, so that it cannot
// be removed) for as long as the run lives. Returns false, with errno, when
// it cannot be created, or a stop signal came.
[[nodiscard]] bool CreateNewFile(NewFile& file, const std::string& name);

// What PutInPlace did about the backup it was asked for.
enum class Backup {
  kNone,  // none was asked for, or the name held no file
  kMade,  // the file the name held is now the backup too
  kKept,  // a backup was there already and stays as it was
};

// Flushes the file to the disk (in pieces, so that a stop meanwhile waits
// for one piece at most, and then fails it) and gives it its name in one
// step, in place of whatever the name held. With backup, the file the name held is first
// kept under that name (a hard link, or where none can be made a flushed
// copy), unless a file of that name is there already. The new name and the
// backup last, once their folder is on the disk too. Returns false, with
// errno, where a step failed (the file stays unnamed or is removed, the name
// holds what it held); file is ended either way.
[[nodiscard]] bool PutInPlace(NewFile& file, const char* backup, Backup& made);

// Ends a new file that is not to be kept, at once and without flushing it:
// closed, and its temporary name, if it has one, removed.
void AbandonNewFile(NewFile& file);
