#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pcmbank.h"
#include "process.h"

namespace {

constexpr const char* kUsage =
    "Usage: pcmbank list [--json]\n"
    "       pcmbank replace [--output NAME] [FILE | SEGMENT=FILE ...]\n"
    "\n"
    "Run in the folder that holds SNDBANK1.DAT.\n"
    "\n"
    "  list      print one line per segment: its number, the file pcmextract\n"
    "            writes it to (none for a listed segment), the offset of its\n"
    "            first byte in the bank, its samples and its seconds; as CSV,\n"
    "            or as JSON with --json\n"
    "  replace   write a new bank, SNDBANK1.NEW unless --output names another,\n"
    "            with each FILE in place of its segment's sound; every other\n"
    "            byte is copied through, and no offset moves. A FILE named as\n"
    "            pcmextract names its files (Vorlaken0042.wav) replaces that\n"
    "            file's segment; SEGMENT=FILE replaces segment SEGMENT. With no\n"
    "            FILE, every Vorlaken*.wav in the folder is taken. Files are\n"
    "            PCM WAV, 16,000 Hz, mono, 8 or 16 bits, no longer than their\n"
    "            segment; a shorter one is followed by silence. The new bank\n"
    "            is read back and checked before it takes its name.\n"
    "\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n";

int UsageError(const char* format, const char* detail) {
  std::string line = "pcmbank: ";
  char text[512];
  (void)std::snprintf(text, sizeof text, format, detail);
  line += text;
  line += "\nTry 'pcmbank --help' for more.\n";
  SayError(line.c_str());
  (void)EndProcess(false);
  return kUsageError;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A FILE argument: SEGMENT=FILE, or a file named as pcmextract names them.
bool ParseReplacement(std::string_view argument, Replacement& replacement) {
  const auto equals = argument.find('=');
  if (equals != std::string_view::npos && IsDigits(argument.substr(0, equals)) &&
      equals + 1 < argument.size()) {
    replacement.segment = std::stoll(std::string(argument.substr(0, equals)));
    replacement.file = std::string(argument.substr(equals + 1));
    return replacement.segment > 0;
  }
  const auto slash = argument.find_last_of("/\\");
  const long long number =
      ParseFileName(slash == std::string_view::npos ? argument : argument.substr(slash + 1));
  if (number == 0) return false;
  replacement.segment = SegmentOfFile(number);
  replacement.file = std::string(argument);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const std::string_view argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help") {
      Say(kUsage);
      return EndProcess(true);
    }
    if (argument == "--version") {
      Say("pcmbank (pcmtools) " PCMTOOLS_VERSION "\n");
      return EndProcess(true);
    }
  }
  if (arguments.empty()) return UsageError("%s", "no command given");
  const std::string_view command = arguments[0];
  if (command == "list") {
    RowFormat format = RowFormat::kCsv;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (arguments[i] != "--json") {
        return UsageError("list: unknown argument '%s'", std::string(arguments[i]).c_str());
      }
      format = RowFormat::kJson;
    }
    return EndProcess(ListBank(format));
  }
  if (command != "replace") {
    return UsageError("unknown command '%s'; the commands are list and replace",
                      std::string(command).c_str());
  }
  std::string output = "SNDBANK1.NEW";
  std::vector<Replacement> replacements;
  bool optionsDone = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (!optionsDone && argument == "--") {
      optionsDone = true;
    } else if (!optionsDone && (argument == "--output" || argument == "-o")) {
      if (i + 1 == arguments.size()) return UsageError("%s needs a file name", "--output");
      output = arguments[++i];
    } else if (!optionsDone && argument.starts_with("--output=")) {
      output = argument.substr(std::strlen("--output="));
    } else if (!optionsDone && argument.starts_with("-") && argument.size() > 1) {
      return UsageError("replace: unknown option '%s'", std::string(argument).c_str());
    } else {
      Replacement replacement;
      if (!ParseReplacement(argument, replacement)) {
        return UsageError(
            "%s: not named as pcmextract names its files (Vorlaken0042.wav); "
            "name its segment as SEGMENT=FILE",
            std::string(argument).c_str());
      }
      replacements.push_back(replacement);
    }
  }
  if (output.empty()) return UsageError("%s needs a file name", "--output");
  if (replacements.empty() && !FilesInFolder(replacements)) return EndProcess(false);
  return EndProcess(ReplaceSegments(std::move(replacements), output.c_str()));
}
