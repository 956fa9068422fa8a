#include "words.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "inputfile.h"
#include "names.h"
#include "pcmbank.h"

// What a failed call's error is, in words (error: the errno it left).
const char* ErrorText(int error) {
  // Windows says a file held by another program is not to be had.
  if (error == EBUSY) return "it is open in another program; close it there and run again";
  return std::strerror(error);
}

const char* ErrorText() { return ErrorText(errno); }

// What could not be done with a file, in the words the page says too.
void Cannot(const char* name, FileDeed deed, const char* reason) {
  std::array<char, kCannotSize> what{};
  (void)FormatCannot(what, deed, reason);
  Complain("%s: %s", name, what.data());
}

void Changed(const char* name) {
  std::array<char, kWordsSize> what{};
  (void)FormatChanged(what, "pcmbank");
  Complain("%s: %s", name, what.data());
}

std::string Grouped(std::uint64_t value) {
  std::array<char, kGroupedSize> text{};
  return {text.data(), FormatGrouped(text, value)};
}

void WriteFailed(const std::string& shown, const WriteFailure& failure, const std::string& folder,
                 const char* after) {
  const int error = failure.error;
  const std::uint64_t needed = failure.needed;
  const int written = failure.written;
  std::array<char, kCannotSize> what{};
  (void)FormatCannot(what, FileDeed::kWrite, std::strerror(error));
  std::string room;
  std::error_code spaceError;
  const std::filesystem::space_info space = std::filesystem::space(PathOf(folder), spaceError);
#ifdef EDQUOT
  const bool full = error == ENOSPC || error == EDQUOT;
#else
  const bool full = error == ENOSPC;
#endif
  if (full && !spaceError) {
    // What is free once the part written so far is given back.
    std::uint64_t part = 0;
    if (written < 0 || !LengthOf(written, part)) part = 0;
    room = "; it needs " + Grouped(needed) + " bytes, and the disk holding it has " +
           Grouped(space.available + part) + " free";
  }
  Complain("%s: %s%s%s%s", shown.c_str(), what.data(), room.c_str(), *after != '\0' ? "; " : "",
           after);
}

#ifdef _WIN32

// A name as cmd takes it: in double quotes, which no Windows name holds.
std::string Quoted(const std::string& name) { return "\"" + name + "\""; }
#else

// A name as the shell takes it whatever it holds: in single quotes, a
// single quote written as '\''.
std::string Quoted(const std::string& name) {
  std::string quoted = "'";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}
#endif

std::string SoxLine(const std::string& file, const std::string& options, const std::string& effects,
                    const std::string& input) {
  const std::string temporary = Quoted(file + ".new.wav");
  return "sox " + input + (input.empty() ? "" : " ") + Quoted(file) + " " + options +
         (options.empty() ? "" : " ") + temporary + (effects.empty() ? "" : " ") + effects +
         " && " + kMove + temporary + " " + Quoted(file);
}

FixTarget FixTargetOf(const std::string& name) {
  std::error_code error;
  // A name the system gives a stream leads to a file only while the run
  // holds it open (/dev/stdin redirected from one, say).
  const bool systems =
      name == kStandardInput || name.starts_with("/dev/") || name.starts_with("/proc/");
  if (!systems && std::filesystem::is_regular_file(PathOf(name), error)) return {name, ""};
  return {kSavedSound, std::string("save it to a file first (") + kSavedSound + "), then "};
}
