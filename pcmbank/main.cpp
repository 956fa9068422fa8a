/*
 * Turns the command line into one call of ListBank or ReplaceSegments, and its outcome into the
 * exit status. For a replace, the arguments become a list of Replacement entries, from single
 * files, NAME=FILE pairs or whole folders, and options that contradict each other are refused
 * before the bank is touched. Results pass through ConsoleSaid, which turns a success into a
 * failure where standard output was lost, and then through EndProcess; usage errors leave with a
 * status of their own.
 */
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "names.h"
#include "pcmbank.h"
#include "process.h"
#include "wavformat.h"

#ifdef _WIN32
// cmd hands wildcards over as they are typed: the runtime expands them, as
// a shell would (Vorlaken004*.wav), before main sees its arguments.
extern "C" {
int _dowildcard = -1;  // NOLINT: the runtime's own name
}
#endif

namespace {

// One string built from adjacent literals. The platform's lines are chosen before the literals are
// joined, so each branch of the #ifdef must hold whole literals and no semicolon.
constexpr const char* kUsage =
    "Usage: pcmbank list [--json] [BANK]\n"
    "       pcmbank replace [--output NAME | --in-place [--backup NAME]] [--dither]\n"
    "                       [--resize | --trim]\n"
    "                       [FILE | FOLDER | NAME=FILE | SEGMENT=FILE ...]\n"
    "\n"
    "Run in the folder that holds SNDBANK1.DAT.\n"
    "\n"
    "  list      print one line per segment of SNDBANK1.DAT, or of BANK (a new\n"
    "            bank, a backup): its number, the file pcmextract writes it to\n"
    "            (empty for a segment it skips), the offset of its first byte in\n"
    "            the bank, its samples and its seconds; as CSV, or as JSON with\n"
    "            --json\n"
    "  replace   write a new bank, SNDBANK1.NEW unless --output names another,\n"
    "            with each sound in place of its segment's; every other byte is\n"
    "            copied through, and (but with --resize) no offset moves.\n"
    "            FILE named as pcmextract names its files (Vorlaken0042.wav)\n"
    "              replaces that file's segment;\n"
    "            FOLDER: every such file in it; with no FILE, every such file in\n"
    "              this folder;\n"
    "            NAME=FILE, NAME such a name in any case, with or without .wav\n"
    "              (Vorlaken0042=edit.wav), replaces that file's segment;\n"
    "            SEGMENT=FILE replaces segment SEGMENT (file N is not segment N:\n"
    "              pcmbank list shows which is which); refused where FILE is\n"
    "              named as another segment's file, and for a segment that\n"
    "              pcmextract skips, which is named as skippedSEGMENT=FILE\n"
    "              (skipped5=door.wav) so that it is plainly meant.\n"
    "            Files are WAV files of integer (8 to 32 bits) or floating-point\n"
    "            samples, at any rate and of any channels: their channels are\n"
    "            mixed to one, their rate brought to the bank's 16,000 Hz, and\n"
    "            their samples rounded to the nearest 8-bit step. A file is no\n"
    "            longer than its segment (but with --resize or --trim); a\n"
    "            shorter one is followed by silence. The new bank is read back\n"
    "            and checked before it takes its name.\n"
    "\n"
    "  -o NAME, --output NAME, --output=NAME\n"
#ifdef _WIN32
    "             write the new bank as NAME, in place of any file of that name;\n"
    "             a folder or device of that name is refused\n"
    "  --in-place  make the new bank SNDBANK1.DAT itself, in one step, after\n"
    "             keeping the old one as SNDBANK1.BAK beside it. One run at a\n"
    "             time; a bank that another program changes meanwhile is left\n"
    "             as that program left it. An existing SNDBANK1.BAK stays as it\n"
    "             is where it holds this bank before its edits, and is refused\n"
    "             otherwise. Where nothing changes, nothing is replaced. To go\n"
    "             back: move /y SNDBANK1.BAK SNDBANK1.DAT (the run prints the\n"
    "             command where the names differ)\n"
#else
    "             write the new bank as NAME, in place of any file of that name\n"
    "             (through a symlink, into the file it leads to); a folder,\n"
    "             device, FIFO or socket of that name is refused\n"
    "  --in-place  make the new bank SNDBANK1.DAT itself, in one step, after\n"
    "             keeping the old one as SNDBANK1.BAK beside it (beside the file\n"
    "             a symlinked bank leads to); the new bank keeps the bank's mode,\n"
    "             owner, group and extended attributes. One run at a time; a\n"
    "             bank that another program changes meanwhile is left as that\n"
    "             program left it. An existing SNDBANK1.BAK stays as it is where\n"
    "             it holds this bank before its edits, and is refused otherwise.\n"
    "             Where nothing changes, nothing is replaced. To go back:\n"
    "             mv SNDBANK1.BAK SNDBANK1.DAT (the run prints the command where\n"
    "             the names differ)\n"
#endif
    "  --backup NAME, --backup=NAME\n"
    "             with --in-place, keep the old bank as NAME\n"
    "  --resize   each segment takes its sound's length, longer or shorter,\n"
    "             with no silence added; the segments after one that changed\n"
    "             move, so a game that finds its sounds by offset may not play\n"
    "             them. The run says how the bank's length and offsets moved;\n"
    "             go back to the old bank (SNDBANK1.DAT, or with --in-place\n"
    "             SNDBANK1.BAK) where the game does not take it\n"
    "  --trim     a sound longer than its segment is cut at the segment's length,\n"
    "             its last 10 ms (160 samples) faded out in even steps to silence;\n"
    "             the run says how much was cut. No offset moves\n"
    "  --dither   dither samples that fall between two 8-bit steps, so that\n"
    "             quiet sounds and fades keep noise instead of distortion (the\n"
    "             same noise on every run); samples on a step are kept\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when the run did what it was asked, 1 when it failed (it\n"
    "says why on standard error; no bank is left half written, and\n"
    "SNDBANK1.DAT is as it was unless the run said it wrote it), 2 for a\n"
    "usage error.\n";

// --help and --version: their text is the whole of what they do, so text
// that does not reach standard output fails them, saying so.
int Print(const char* text) {
  Say(text);
  if (ConsoleWritten()) return EndProcess(true);
  // Taken at once, since building the message below may itself change errno. Zero means no reason
  // is known, and the brackets are then left out.
  const int error = errno;
  SayError((std::string("pcmbank: cannot write to standard output") +
            (error != 0 ? std::string(" (") + std::strerror(error) + ")" : "") + "\n")
               .c_str());
  return EndProcess(false);
}

// `format` must hold exactly one %s, filled from `detail`. A message with nothing to fill in is
// itself handed over as the detail of a plain "%s", so text typed by the user is not read as a
// format. What outgrows the 512 bytes is cut, still zero-terminated, and the line about --help is
// added after the cut so that it always appears.
int UsageError(const char* format, const char* detail) {
  std::string line = "pcmbank: ";
  char text[512];
  (void)std::snprintf(text, sizeof text, format, detail);
  line += text;
  line += "\nTry 'pcmbank --help' for more.\n";
  SayError(line.c_str());
  (void)EndProcess(false);
  // EndProcess is called for what it does at the end of a run; its own status is dropped so that a
  // usage error stays distinct from a run that failed.
  return kUsageError;
}

// At most 18 digits, so that the std::stoll in ParseReplacement cannot overflow:
// 999,999,999,999,999,999 is below the 9.2 * 10^18 that a 64-bit number holds. A longer run of
// digits is taken as no number at all.
bool IsDigits(std::string_view text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The overload with an error code does not throw for a path that cannot be looked at; it gives
// false, as for one that is not there. IsFolder works the same way.
bool Exists(std::string_view name) {
  std::error_code error;
  return std::filesystem::exists(PathOf(name), error);
}

bool IsFolder(std::string_view name) {
  std::error_code error;
  return std::filesystem::is_directory(PathOf(name), error);
}

// The last part of a path, after its folders.
std::string_view BaseName(std::string_view path) {
  // Either slash ends a folder, on every platform. A path that ends in a slash gives an empty
  // name.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A FILE argument: SEGMENT=FILE, NAME=FILE (NAME one of pcmextract's file
// names, for that file's segment), or a file named as pcmextract names
// them. Says what is wrong with one that is none of these, and refuses a
// SEGMENT=FILE whose FILE is named as another segment's file: a file's
// number is never taken for a segment's.
bool ParseReplacement(std::string_view argument, Replacement& replacement, std::string& wrong) {
  // The first '=' splits the argument, so FILE may hold more of them but the part before it may
  // not.
  const auto equals = argument.find('=');
  const std::string_view left =
      equals == std::string_view::npos ? std::string_view() : argument.substr(0, equals);
  const long long named = ParseFileNameLoosely(left);
  // skipped5=FILE: a segment that pcmextract skips, meant plainly.
  std::string_view digits = left;
  // The prefix counts only with a number right after it: "skipped5" gives the digits "5", while
  // "skipped" or "skippedx" leaves `digits` as the whole left part, which is then no number.
  const bool skippedMeant =
      StartsInAnyCase(left, kSkippedPrefix) && IsDigits(left.substr(kSkippedPrefix.size()));
  if (skippedMeant) digits = left.substr(kSkippedPrefix.size());
  // An '=' alone does not make a pair. Where the left part is neither a number nor one of
  // pcmextract's names, as in a=b/Vorlaken0042.wav, the argument goes on to be read below as a
  // plain path.
  if (equals != std::string_view::npos && (IsDigits(digits) || named > 0)) {
    replacement.segment = IsDigits(digits) ? std::stoll(std::string(digits)) : SegmentOfFile(named);
    replacement.file = std::string(argument.substr(equals + 1));
    // Set for skipped5=FILE as well as 5=FILE. A plain number that names a skipped segment is not
    // refused in this function; these two flags carry how the segment was named to the code that
    // takes the replacement.
    replacement.byNumber = IsDigits(digits);
    replacement.skippedMeant = skippedMeant;
    const long long file = ParseFileNameLoosely(BaseName(replacement.file));
    // The first fault found is the one told. Segment 0 comes first, so that the later tests, which
    // look a segment's file up or compare it, deal with numbers from 1.
    if (replacement.segment == 0) {
      wrong = "there is no segment 0; segments are numbered from 1";
    } else if (skippedMeant && !IsSkippedSegment(replacement.segment)) {
      std::array<char, kFileNameSize> its{};
      (void)FormatFileName(its, FileOfSegment(replacement.segment));
      wrong = "segment " + std::to_string(replacement.segment) +
              " is not one that pcmextract skips; its file is " + its.data() + ": name it as " +
              std::to_string(replacement.segment) + "=FILE";
    } else if (replacement.file.empty()) {
      wrong = "no file named after the '='; name its segment as SEGMENT=FILE";
    } else if (file > 0 && SegmentOfFile(file) != replacement.segment) {
      // Reached only where FILE's own name gives a file number. A name such as edit.wav gives none
      // and may go to any segment.
      std::array<char, kCannotSize> other{};
      wrong = std::string(other.data(),
                          FormatOtherSegmentsFile(other, file, {.segment = replacement.segment}));
    }
    // Relies on `wrong` being empty on entry: text left from an earlier argument would make a good
    // pair look refused.
    return wrong.empty();
  }
  std::array<char, kWordsSize> notNamed{};
  // Filled before the name is tried, so it holds this text even when the function goes on to
  // return true. Callers must go by the returned value, not by whether `wrong` is empty.
  wrong =
      std::string(notNamed.data(), FormatNotNamed(notNamed, "; name its segment as SEGMENT=FILE"));
  // Only the last part of the path is judged, so a file in another folder is matched by its name;
  // the whole argument is kept as the path to open.
  const long long number = FileNumberOf(BaseName(argument));
  if (number == 0) return false;
  replacement.segment = SegmentOfFile(number);
  replacement.file = std::string(argument);
  return true;
}

// A run whose standard output was lost fails, saying so on standard error,
// since its caller never saw how it ended. What it did stays done.
bool ConsoleSaid(bool succeeded, const std::string& done) {
  // A run that was asked to stop keeps its result and gets no message about the console.
  if (StopRequested() || ConsoleWritten()) return succeeded;
  const int error = errno;
  std::string line = "pcmbank: cannot write to standard output";
  if (error != 0) line += std::string(" (") + std::strerror(error) + ")";
  // Only a success adds what was done: the caller sees a failing status, and this tells that the
  // work stands all the same.
  if (succeeded && !done.empty()) line += "; " + done;
  SayError((line + "\n").c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  // Skips the program's name, and gives an empty list where argc is 0. The views point into argv,
  // which lasts as long as main.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Looked for ahead of everything else, so --help works with no command, after a wrong one, and
  // even where an option's value would stand (--output --help). After "--" it is an ordinary name.
  for (const std::string_view argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help") return Print(kUsage);
    if (argument == "--version") return Print("pcmbank (pcmtools) " PCMTOOLS_VERSION "\n");
  }
  if (arguments.empty()) return UsageError("%s", "no command given");
  const std::string_view command = arguments[0];
  if (command == "list") {
    RowFormat format = RowFormat::kCsv;
    std::string bank;
    bool optionsDone = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      const std::string_view argument = arguments[i];
      if (!optionsDone && argument == "--") {
        optionsDone = true;
      } else if (!optionsDone && argument == "--json") {
        format = RowFormat::kJson;
      } else if (!optionsDone && argument.starts_with("-") && argument.size() > 1) {
        return UsageError("list: unknown option '%s'", std::string(argument).c_str());
      } else if (!bank.empty()) {
        return UsageError("list: '%s' is a second bank; list one at a time",
                          std::string(argument).c_str());
      } else if (argument.empty()) {
        // An empty `bank` means below that none was named, so an empty argument let through would
        // list SNDBANK1.DAT instead.
        return UsageError("%s", "list: an empty name is no bank");
      } else {
        bank = argument;
      }
    }
    // ListBank has finished printing before ConsoleSaid asks whether the output arrived. There is
    // nothing to say was done, as a list changes no file.
    return EndProcess(ConsoleSaid(ListBank(format, bank.empty() ? kBankName : bank), ""));
  }
  if (command != "replace") {
    return UsageError("unknown command '%s'; the commands are list and replace",
                      std::string(command).c_str());
  }
  std::string output = kNewBankName;
  // Kept apart from the name itself, so that --output SNDBANK1.NEW, the same as the default, still
  // conflicts with --in-place.
  bool outputNamed = false;
  bool inPlace = false;
  std::string backup;
  bool backupNamed = false;
  bool dither = false;
  bool resize = false;
  bool trim = false;
  std::vector<Replacement> replacements;
  bool optionsDone = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (!optionsDone && argument == "--") {
      optionsDone = true;
    } else if (!optionsDone && (argument == "--output" || argument == "-o")) {
      if (i + 1 == arguments.size()) return UsageError("%s needs a file name", "--output");
      // The next argument is taken as the name whatever it looks like, and stepping past it keeps
      // the loop from reading it as a file. Where the option is given twice, the last one holds.
      output = arguments[++i];
      outputNamed = true;
    } else if (!optionsDone && argument.starts_with("--output=")) {
      output = argument.substr(std::strlen("--output="));
      outputNamed = true;
    } else if (!optionsDone && argument == "--backup") {
      if (i + 1 == arguments.size()) return UsageError("%s needs a file name", "--backup");
      backup = arguments[++i];
      backupNamed = true;
    } else if (!optionsDone && argument.starts_with("--backup=")) {
      backup = argument.substr(std::strlen("--backup="));
      backupNamed = true;
    } else if (!optionsDone && argument == "--in-place") {
      inPlace = true;
    } else if (!optionsDone && argument == "--dither") {
      dither = true;
    } else if (!optionsDone && argument == "--resize") {
      resize = true;
    } else if (!optionsDone && argument == "--trim") {
      trim = true;
    } else if (!optionsDone && argument.starts_with("-") && argument.size() > 1) {
      return UsageError("replace: unknown option '%s'", std::string(argument).c_str());
    } else if (argument.find('=') == std::string_view::npos &&
               argument.find_first_of("*?") != std::string_view::npos && !Exists(argument)) {
      // A wildcard that matched nothing is left as it was typed.
      return UsageError("%s: no file matches it", std::string(argument).c_str());
    } else if (argument.find('=') == std::string_view::npos && IsFolder(argument)) {
      // A folder: its files named as pcmextract names them, as with none.
      const std::size_t before = replacements.size();
      if (!FilesInFolder(std::string(argument), replacements)) return EndProcess(false);
      // Compared with the count from before, since the list may already hold files of earlier
      // arguments: 3 before and 3 after means this folder gave none, though the list is not empty.
      if (replacements.size() == before) {
        SayError(("pcmbank: " + std::string(argument) +
                  ": a folder with no file named as pcmextract names its files (Vorlaken0001.wav, "
                  "...); nothing written\n")
                     .c_str());
        return EndProcess(false);
      }
    } else {
      Replacement replacement;
      std::string wrong;
      if (!ParseReplacement(argument, replacement, wrong)) {
        // The argument and its fault are joined into the detail, not the format, so a '%' in a
        // file name is printed as it is.
        return UsageError("%s", (std::string(argument) + ": " + wrong).c_str());
      }
      // Two arguments for the same segment are both added; nothing here merges them or picks one.
      replacements.push_back(replacement);
    }
  }
  // Only a named output can be empty, as with "--output=", since the default is not.
  if (output.empty()) return UsageError("%s needs a file name", "--output");
  if (inPlace && outputNamed) {
    return UsageError("%s", "--in-place and --output name two places for the new bank; give one");
  }
  // An empty backup name is what ReplaceSegments is handed when none was given, so one that was
  // given empty is refused here instead of passing for that.
  if (backupNamed && backup.empty()) return UsageError("%s needs a file name", "--backup");
  if (backupNamed && !inPlace) {
    return UsageError("%s",
                      "--backup names where --in-place keeps the old bank; give --in-place too");
  }
  if (resize && trim) {
    return UsageError("%s", "--resize and --trim ask for two lengths of a longer sound; give one");
  }
  // Set only after the conflict with --output was judged; from here the new bank's name is the
  // bank's own.
  if (inPlace) output = kBankName;
  // Empty only where no file or folder was given, since a named folder without a fitting file has
  // already ended the run. The empty folder name makes FilesInFolder list the current folder and
  // keep bare file names.
  if (replacements.empty()) {
    if (!FilesInFolder("", replacements)) return EndProcess(false);
    if (replacements.empty()) {
      SayError(
          "pcmbank: nothing to put back: no file named, and no file in this folder named as "
          "pcmextract names its files (Vorlaken0001.wav, ...); nothing written\n");
      return EndProcess(false);
    }
  }
  std::string done;
  // A statement of its own, so that `done` has its final text before ConsoleSaid reads it. The
  // list is moved from and must not be used after this.
  const bool replaced = ReplaceSegments(std::move(replacements),
                                        {.output = output, .inPlace = inPlace, .backup = backup},
                                        {.dither = dither, .resize = resize, .trim = trim}, done);
  return EndProcess(ConsoleSaid(replaced, done));
}
