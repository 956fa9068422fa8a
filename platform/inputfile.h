// Reading the sound bank: opening it, telling files apart, and the scan of
// the whole input block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "process.h"
#include "wavformat.h"

// Where another program holds a file open without sharing it (Windows),
// the call that could not have it fails with errno EBUSY.

// What tells one file from another: device and inode (on Windows, volume and
// file id); known is false when the system would not say. Windows may leave
// the volume of an inherited handle unnamed (0), and then the file id alone
// must tell.
struct FileId {
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t indexHigh = 0;  // the upper half of a 128-bit Windows file id
  bool volumeKnown = true;
};

[[nodiscard]] FileId IdentifyDescriptor(int descriptor);

// The length of the file open on descriptor; false where the system would
// not say.
[[nodiscard]] bool LengthOf(int descriptor, std::uint64_t& length);

[[nodiscard]] constexpr bool SameVolume(const FileId& a, const FileId& b) {
  return !a.volumeKnown || !b.volumeKnown || a.volume == b.volume;
}

// Whether a and b are surely one file.
[[nodiscard]] constexpr bool SameFile(const FileId& a, const FileId& b) {
  return a.known && b.known && a.index == b.index && a.indexHigh == b.indexHigh && SameVolume(a, b);
}

// Whether a and b are surely two files.
[[nodiscard]] constexpr bool KnownApart(const FileId& a, const FileId& b) {
  return a.known && b.known && !SameFile(a, b);
}

#ifndef _WIN32
struct stat;

// The identity that fstat or stat gives.
[[nodiscard]] FileId IdOf(const struct stat& status);

// open(name, flags, 0666), carried on through a signal that does not stop
// the run: a blocking open (a FIFO with nobody at its other end) ends when a
// stop signal comes.
[[nodiscard]] int OpenRetrying(const char* name, int flags);
#endif

// What a file is at a moment: which file, its length and the times of its
// last change of bytes and of anything (on Windows, of its attributes too).
// Two states that differ mean that the file was changed, cut or replaced
// in between.
struct FileState {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool known = false;
};

// Whether a and b are surely one file, unchanged between them.
[[nodiscard]] constexpr bool SameState(const FileState& a, const FileState& b) {
  return a.known && b.known && SameFile(a.id, b.id) && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed;
}

// The state of the file open on descriptor, or of the file that name leads
// to now; known is false where it cannot be told.
[[nodiscard]] FileState StateOf(int descriptor);
[[nodiscard]] FileState StateOfName(const char* name);

// Whether the file open on descriptor, and the file its name leads to,
// are both still as they were.
[[nodiscard]] bool Unchanged(const FileState& before, int descriptor, const char* name);

struct InputFile {
  int descriptor = -1;
  FileId id;
  FileState state;  // as it was opened
};

// Opens name for reading as raw bytes. Anything that cannot be read as a
// file (a folder) is refused like a missing file. A blocking open (a FIFO
// without a writer) that a stop signal interrupts fails too; the caller
// tells that case by StopRequested.
[[nodiscard]] bool OpenInput(InputFile& input, const char* name);

// Standard input as an input of its own (the name "-" stands for it), its
// bytes as they are on every system.
[[nodiscard]] bool OpenStandardInput(InputFile& input);

// Reads up to block.size() bytes. Returns how many, 0 at the end of input, or
// -1 when the read failed or a stop signal interrupted it.
[[nodiscard]] std::ptrdiff_t ReadInput(const InputFile& input, std::span<std::uint8_t> block);

// Moves the next read to offset; false where the input cannot seek.
[[nodiscard]] bool SeekInput(const InputFile& input, std::uint64_t offset);

// Reads until block is full or the input ends. Returns how many bytes, or -1
// as ReadInput does.
[[nodiscard]] std::ptrdiff_t ReadFully(const InputFile& input, std::span<std::uint8_t> block);

void CloseInput(InputFile& input);

// A stream that cannot seek (a pipe; standard input or a process's output
// given as a file name), copied as far as its reader asks into a file of no
// name on the disk (in the current folder, else the system's temporary
// one), gone with the process however it ends: a sound of any length is
// never held in memory, and one that is plainly no use is read no further
// than that shows. On Windows the file is hidden and named, and deleted once
// it is closed; elsewhere but Linux, no input is taken for a stream, and a
// pipe is read as it comes.
struct StreamCopy {
  int descriptor = -1;
  std::string name;        // on Windows, the copy's: it has one while it is open
  std::uint64_t size = 0;  // the bytes copied so far
  bool ended = false;      // the stream has ended: size is all it held
};

[[nodiscard]] bool IsStream(const InputFile& input);

// Makes the copy's file; false where it cannot be had (errno).
[[nodiscard]] bool BeginStreamCopy(StreamCopy& copy);

// Copies input into the copy until it holds at least size bytes or the
// stream ends; false where a read or write failed (errno) or a stop came.
[[nodiscard]] bool CopyStreamTo(StreamCopy& copy, const InputFile& input, std::uint64_t size);

// The stream closed and input the copy from now on, path leading to it so
// that it can be opened again; false where it cannot be told (errno).
[[nodiscard]] bool EndStreamCopy(StreamCopy& copy, InputFile& input, std::string& path);

void AbandonStreamCopy(StreamCopy& copy);

// Takes the one lock there is on the input's file, held until it is closed:
// false, at once, where another holder has it (errno EWOULDBLOCK). Readers
// are not held up (on Windows it locks a byte far past any file's end).
[[nodiscard]] bool LockInput(const InputFile& input);

enum class ScanEnd {
  kEndOfInput,   // every byte was read
  kReadFailed,   // a read failed for a reason other than the end of input
  kStopped,      // a handler returned false
  kInterrupted,  // a stop signal came (StopRequested)
};

// Scans the input to its end (ScanSegmentBlock, with its handlers), or until
// a read fails, a handler stops the scan or a stop signal comes, through
// block (kScanBlockSize bytes). A segment that the end of the input cuts off
// ends there (onEnd). A stop signal is noticed after each block and wherever
// it cut a read short.
template <typename OnBegin, typename TakeCodes, typename OnEnd>
[[nodiscard]] ScanEnd ScanStream(const InputFile& input, std::span<std::uint8_t> block,
                                 OnBegin&& onBegin, TakeCodes&& takeCodes, OnEnd&& onEnd) {
  SegmentScan scan;
  for (;;) {
    const std::ptrdiff_t length = ReadInput(input, block);
    if (length < 0) return StopRequested() ? ScanEnd::kInterrupted : ScanEnd::kReadFailed;
    if (length == 0) return EndSegmentScan(scan, onEnd) ? ScanEnd::kEndOfInput : ScanEnd::kStopped;
    if (!ScanSegmentBlock(
            std::span<const std::uint8_t>(block.first(static_cast<std::size_t>(length))), scan,
            onBegin, takeCodes, onEnd)) {
      return ScanEnd::kStopped;
    }
    if (StopRequested()) return ScanEnd::kInterrupted;
  }
}
