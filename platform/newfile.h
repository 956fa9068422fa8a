// A whole file put in place at once: written where no reader sees it,
// flushed, and only then given its name, so that the name always holds the
// old file or the new one, never a part, and a run that dies leaves nothing
// that a later run does not clear away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inputfile.h"

struct NewFile {
  int descriptor = -1;    // open for reading and writing; -1 once ended
  std::string name;       // the name it takes
  std::string temporary;  // the name it has meanwhile; empty while it has none
};

// The name to put a new file for name in place under: name, or where name is
// a symlink, the file it leads to, so that the link stays a link and is
// written through, as the other programs write through one.
[[nodiscard]] std::string WrittenThrough(const std::string& name);

// The folder name is in, "." for a bare name.
[[nodiscard]] std::string FolderOf(const std::string& name);

// Whether the user may replace the file name leads to: it is not
// read-only, and (on Linux) the user may write it.
[[nodiscard]] bool MayReplace(const std::string& name);

// Whether a name is one that Windows gives a device whatever the folder
// (NUL, CON, aux.dat, COM1, ...); never elsewhere.
[[nodiscard]] bool NamesDevice(const std::string& name);

// How many names the file name leads to has; 1 where that cannot be told.
[[nodiscard]] std::uintmax_t HardLinksOf(const std::string& name);

// Removes the temporary files that runs which died (killed, crashed, cut off
// by a power cut) left beside name: those that no live run holds. Returns
// their names. A new file's name while it is written is a dot file beside
// name, of name's own name, this program's and a random part
// (".SNDBANK1.NEW.pcmbank-3f9a0c1e.tmp"), which no user picks; only names of
// that form are ever removed.
[[nodiscard]] std::vector<std::string> RemoveLeftTemporaries(const std::string& name);

// Creates the file that will become name, in name's folder: on Linux a file
// with no name at all (O_TMPFILE), which vanishes with the process; where
// the file system cannot make one, and on Windows, a temporary name, held
// locked (on Windows open, so that it cannot be removed) for as long as the
// run lives. Returns false, with errno, when it cannot be created, or a stop
// signal came.
[[nodiscard]] bool CreateNewFile(NewFile& file, const std::string& name);

// Gives the new file the mode, owner, group and extended attributes (ACLs
// among them) of the file open on from, before anything is written to it.
// Returns false, with errno and what it could not give, where one cannot be
// given (the user may not give that owner). On Windows, the attributes
// (hidden, system, archive, not indexed).
[[nodiscard]] bool TakeMetadata(const NewFile& file, int from, std::string& what);

// Flushes the file to the disk (in pieces, so that a stop meanwhile waits
// for one piece at most, and then fails it) and gives it its name in one
// step, in place of whatever the name held, once its folder is on the disk
// too. Returns false, with errno, where a step failed (the file stays unnamed
// or is removed, the name holds what it held); file is ended either way.
[[nodiscard]] bool PutInPlace(NewFile& file);

// The bank replaced in place: the new file takes the name of the bank that
// was read, which is kept under the backup's name first.
struct Swap {
  InputFile* bank = nullptr;  // the bank that was read, open (on Windows closed before the swap)
  std::string backup;         // where it is kept
  bool backupThere = false;   // a backup of this bank is there already, and stays as it is
};

enum class SwapFault {
  kNone,
  kFlush,    // the new file could not be flushed or named
  kBackup,   // the backup could not be made (EEXIST: a file of its name came meanwhile)
  kChanged,  // the name no longer held the bank that was read, as it was read
  kName,     // the new file could not take the name
};

// As PutInPlace, for the bank: flushes the new file, keeps the bank under
// the backup's name (a hard link to the file that was read, or where none
// can be made a flushed copy of it, never over another file), and then,
// only while the name still holds the bank that was read, unchanged, gives
// the new file the name: on Linux by exchanging the two, then looking again
// at what the exchange took out and exchanging back where another writer got
// there first. Whatever another writer left is what the name holds after a
// kChanged. Returns false, with fault and errno, where a step failed; file
// is ended either way.
[[nodiscard]] bool SwapInPlace(NewFile& file, const Swap& swap, SwapFault& fault);

// Ends a new file that is not to be kept, at once and without flushing it:
// closed, and its temporary name, if it has one, removed.
void AbandonNewFile(NewFile& file);
