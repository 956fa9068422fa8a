// An output file's whole life: opened, written, and then either completed or
// discarded, so that no file is left that claims more than it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "wavformat.h"

// Output is written through a buffer of the caller's, large enough that a
// segment usually reaches the file in one write.
inline constexpr std::size_t kOutputBufferSize = std::size_t{256} * 1024;

// What tells one file from another: device and inode (on Windows, volume and
// file index); known is false when the system would not say.
struct FileId {
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

[[nodiscard]] FileId IdentifyFile(std::FILE* stream);

struct OutputFile {
  std::FILE* stream = nullptr;   // null while no file is open
  const char* name = "";         // must stay valid while the file is open
  bool regular = false;          // a regular file, which can be cut
  std::uint64_t sizeBefore = 0;  // its length when opened: what was there before
};

// Opens name for writing, buffered through buffer, which must outlive the
// stream; file may hold the last file opened, closed since. An existing file
// is written over from its start rather than truncated: a file system may
// write a truncated file back to disk first, which makes a run over earlier
// outputs many times slower. A name that leads to the input itself (a link
// to the bank) is refused before a byte of it is written; input is the
// input's IdentifyFile, and where that is not known, no existing file is
// written over. Returns false when the file cannot be created or is the
// input.
[[nodiscard]] bool OpenOutput(OutputFile& file, const char* name, const FileId& input,
                              std::span<char> buffer);

// Writes decoded samples. Returns false when the write failed.
[[nodiscard]] bool WriteSamples(OutputFile& file, std::span<const std::uint8_t> samples);

// Finishes the header (FinishWavHeader), cuts the file to its own length
// where an older file of the name was longer, closes it and tells whether
// every byte written reached the file. A file that could not be completed is
// discarded.
[[nodiscard]] bool CompleteOutput(OutputFile& file, const WavHeaderTable& table,
                                  std::uint64_t sampleCount, Trailer trailer);

// Ends an output that cannot be completed: cuts it to nothing through its
// handle, so that no name of it (a symlink's target, a hard link) keeps a
// partial body, then closes it and removes its name. Where the name cannot
// be removed, an empty file stays.
void DiscardOutput(OutputFile& file);
