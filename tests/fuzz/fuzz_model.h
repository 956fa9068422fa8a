// What a bank must give, read one byte at a time, for the fuzz harnesses;
// written apart from the block scanner so that each checks the other.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "wavformat.h"

using Bytes = std::vector<std::uint8_t>;

// The bank as the format reads it: the leading run, then each segment begun
// after a marker's gap.
struct Reading {
  Bytes leading;
  std::vector<Bytes> segments;
};

inline Reading ReadBank(std::span<const std::uint8_t> bank) {
  Reading reading;
  Bytes* current = &reading.leading;
  int gapLeft = 0;
  bool pending = false;
  for (const std::uint8_t byte : bank) {
    if (gapLeft > 0) {
      --gapLeft;
      continue;
    }
    if (pending) {
      pending = false;
      reading.segments.emplace_back();
      current = &reading.segments.back();
    }
    if (byte == 0xFF) {
      gapLeft = 12;
      pending = true;
    } else {
      current->push_back(static_cast<std::uint8_t>(byte < 0x80 ? 0x80 - byte : byte));
    }
  }
  return reading;
}

[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr, "invariant broken: %s\n", why.c_str());
  std::abort();
}

// The scanner must segment the bank as ReadBank does, however the input is
// split into blocks; the block size comes from the first byte.
inline void CheckScanner(std::span<const std::uint8_t> bank) {
  const std::size_t blockSize = bank.empty() ? 1 : bank[0] % 17 + 1;
  Bytes copy(bank.begin(), bank.end());
  Reading scanned;
  Bytes* current = &scanned.leading;
  ScanState state;
  for (std::size_t at = 0; at < copy.size(); at += blockSize) {
    const std::size_t length = std::min(blockSize, copy.size() - at);
    const bool completed = ScanBlock(
        std::span(copy).subspan(at, length), state,
        [&] {
          scanned.segments.emplace_back();
          current = &scanned.segments.back();
          return true;
        },
        [&](std::span<const std::uint8_t> codes) {
          const std::size_t end = current->size();
          current->resize(end + codes.size());
          const std::size_t taken = DecodeToMarker(codes, current->data() + end);
          current->resize(end + taken);
          return taken;
        },
        [] { return true; });
    if (!completed) Fail("the scan stopped by itself");
  }
  const Reading expected = ReadBank(bank);
  if (scanned.leading != expected.leading) Fail("leading run differs");
  if (scanned.segments != expected.segments) Fail("segments differ");
}

inline std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

inline Bytes Slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) Fail("missing file " + name);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A file must be the template's header with its true sizes, the samples and
// the trailer; the sizes are checked against the file's length as well.
inline void CheckWav(const std::string& name, const WavHeaderTable& table, const Bytes& samples,
                     Trailer trailer) {
  const Bytes file = Slurp(name);
  const std::size_t pad = trailer == Trailer::kZeroByte ? 1 : 0;
  if (file.size() != 44 + samples.size() + pad) Fail(name + ": wrong length");
  if (Le32(file, 4) != file.size() - 8) Fail(name + ": RIFF size is not the length - 8");
  if (Le32(file, 40) != samples.size()) Fail(name + ": data size is not the sample count");
  for (std::size_t i = 0; i < 44; ++i) {
    const bool sizeField = (i >= 4 && i < 8) || i >= 40;
    if (!sizeField && file[i] != table[i]) Fail(name + ": header byte differs");
  }
  if (!std::equal(samples.begin(), samples.end(), file.begin() + 44)) {
    Fail(name + ": samples differ");
  }
  if (pad == 1 && file.back() != 0) Fail(name + ": no trailing zero byte");
}

// Each run happens in a private folder of its own, removed at exit, with the
// console output dropped. Between runs the engine works in the folder it was
// started in, where its corpus and artifacts are.
inline std::string& ScratchFolder() {
  static std::string folder;
  return folder;
}

inline void MakeScratchFolder(const char* name) {
  std::string& folder = ScratchFolder();
  folder = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) Fail("no scratch folder");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
  });
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Fail("no /dev/null");
}

// Runs check() inside the scratch folder.
template <typename Check>
void InScratchFolder(Check&& check) {
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(ScratchFolder());
  check();
  std::filesystem::current_path(home);
}

inline void WriteInput(std::span<const std::uint8_t> bank) {
  std::ofstream out("SNDBANK1.DAT", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bank.data()), static_cast<std::streamsize>(bank.size()));
  if (!out) Fail("cannot write the input");
}

// Every file in the folder but the input, which the run must have left.
inline std::vector<std::string> Outputs() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name != "SNDBANK1.DAT") names.push_back(name);
  }
  return names;
}
