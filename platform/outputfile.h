// An output file's whole life: opened, written, and then either completed or
// discarded, so that no file is left that claims more than it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "inputfile.h"
#include "wavformat.h"

// Output is written through a buffer of the caller's, large enough that a
// segment usually reaches the file in one write, with its true sizes.
inline constexpr std::size_t kOutputBufferSize = std::size_t{256} * 1024;

// Files that no output may ever be: the input, and the file that standard
// output was sent to.
struct KeptFiles {
  FileId input;
  FileId console;
};

// The files a run must keep apart from its outputs: input's and standard
// output's.
[[nodiscard]] KeptFiles KeepApart(const InputFile& input);

struct OutputFile {
  int descriptor = -1;           // -1 while no file is open
  const char* name = "";         // must stay valid while the file is open
  bool regular = false;          // a regular file, which can be positioned and cut
  std::uint64_t sizeBefore = 0;  // its length when opened: what was there before
  FileId id;                     // what was opened, so that only it is removed
  std::span<std::uint8_t> buffer;
  std::size_t buffered = 0;  // bytes in buffer not yet written
  bool flushed = false;      // some bytes have reached the file
};

// Opens name for writing, buffered through buffer (at least 45 bytes); file
// may hold the last file opened, closed since. A new file is created
// exclusively. An existing file is written over from its start rather than
// truncated, since a file system may write a truncated file back to disk
// first, which makes a run over earlier outputs many times slower; one with
// other hard links is replaced by a new file instead, so that the other
// names keep what they hold. A name that leads to one of kept (a link to
// the bank, the file standard output goes to) is refused before a byte of it
// is written; where the input's identity is not known, no existing file is
// written over. Returns false when the file cannot be created, is one of
// kept, or a stop signal interrupted the open.
[[nodiscard]] bool OpenOutput(OutputFile& file, const char* name, const KeptFiles& kept,
                              std::span<std::uint8_t> buffer);

// Starts the file with the header table's bytes.
void WriteWavHeader(OutputFile& file, const WavHeaderTable& table);

// Decodes sample codes into the file up to the first end marker, as many as
// its buffer has room for, writing out a full buffer first: a scan's
// takeCodes (ScanBlock). Returns how many codes it took, or kStopScan when a
// write failed or a stop signal interrupted it.
[[nodiscard]] std::size_t TakeSamples(OutputFile& file, std::span<const std::uint8_t> codes);

// Writes the trailer and the true sizes, cuts the file to its own length
// where an older file of the name was longer, closes it and tells whether
// every byte reached the file. A file whose bytes are all still in the
// buffer goes out in one write, its header already final, whatever the
// output (a pipe too); otherwise the size fields are written over once the
// rest is out. A field that cannot be written because the output cannot seek
// at all (a pipe) is reported with "Could not fix header" and keeps what was
// first written; the samples are all there, so that is no failure. A file that could not be
// completed is discarded. The count must fit (WavSizesFit); table is the one the header was written
// from.
[[nodiscard]] bool CompleteOutput(OutputFile& file, const WavHeaderTable& table,
                                  std::uint64_t sampleCount, Trailer trailer);

// Ends an output that cannot be completed: cuts it to nothing through its
// handle, so that no name of it (a symlink's target) keeps a partial body,
// then closes it and removes its name, where the name still leads to the
// regular file that was written. A file that cannot be cut gets zero size
// fields instead, where that write gets through, so that it claims nothing.
// A pipe, device or socket of the name stays; where the name cannot be
// removed, an empty file stays.
void DiscardOutput(OutputFile& file);

// ---------------------------------------------------------------------------
// Whole files

// Writes all of bytes; false when a write failed or a stop signal cut it
// short.
[[nodiscard]] bool WriteAll(int descriptor, std::span<const std::uint8_t> bytes);
