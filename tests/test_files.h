// Helpers for reading back what a test wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "wavformat.h"

// Every byte of file, from its start.
inline std::vector<std::uint8_t> ReadAll(std::FILE* file) {
  std::vector<std::uint8_t> bytes;
  std::fflush(file);
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  return bytes;
}

inline std::uint64_t ReadLe32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes.at(at + i);
  return value;
}

// The header a table writes.
inline std::vector<std::uint8_t> HeaderBytes(const WavHeaderTable& table) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr || !WriteWavHeader(file, table)) return {};
  std::vector<std::uint8_t> bytes = ReadAll(file);
  std::fclose(file);
  return bytes;
}
