// pcmbank's words: its messages on standard error, failed calls in words,
// and the commands it prints, written for the shell in use (cmd's on
// Windows, a POSIX shell's elsewhere).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bankplan.h"
#include "process.h"

// A message on standard error: the program's name, then format filled in
// as printf does.
template <typename... Arguments>
void Complain(const char* format, Arguments... arguments) {
  char text[1024];
  (void)std::snprintf(text, sizeof text, format, arguments...);
  std::string line = "pcmbank: ";
  line += text;
  line += '\n';
  SayError(line.c_str());
}

// What a failed call's error is, in words (error: the errno it left; errno
// where none is given).
[[nodiscard]] const char* ErrorText(int error);
[[nodiscard]] const char* ErrorText();

// What could not be done with a file, in the words the page says too.
void Cannot(const char* name, FileDeed deed, const char* reason);

// A file that changed while pcmbank read it.
void Changed(const char* name);

// A count as people read it: "44,100".
[[nodiscard]] std::string Grouped(std::uint64_t value);

// A failure to write the new bank (error: its errno): where the disk is
// full, how much room it takes and how much there is.
struct WriteFailure {
  int error = 0;
  std::uint64_t needed = 0;  // the new bank's bytes
  int written = -1;          // the new file's descriptor, where it is still open
};

void WriteFailed(const std::string& shown, const WriteFailure& failure, const std::string& folder,
                 const char* after);

#ifdef _WIN32
inline constexpr const char* kMove = "move /y ";
inline constexpr const char* kMakeWritable = "attrib -r ";
#else
inline constexpr const char* kMove = "mv ";
inline constexpr const char* kMakeWritable = "chmod u+w ";
#endif

// A name as the shell takes it whatever it holds.
[[nodiscard]] std::string Quoted(const std::string& name);

// A sox command that writes the file anew from itself (options for the
// output, then effects): to a temporary name, then moved over the file, so
// that it keeps its name and replace finds it in the folder.
[[nodiscard]] std::string SoxLine(const std::string& file, const std::string& options,
                                  const std::string& effects, const std::string& input = "");

// A fix line rewrites the sound's file in place, so it is given for a
// file: a sound from a stream (a pipe, standard input) or a device is to be
// saved to one first, and the line is for that file.
inline constexpr const char* kSavedSound = "sound.wav";

struct FixTarget {
  std::string file;    // what the line names
  std::string before;  // what to do first, or ""
};

[[nodiscard]] FixTarget FixTargetOf(const std::string& name);
