// Helpers for reading back what a test wrote.
#pragma once

#include <cstdint>
#include <vector>

#include "wavformat.h"

inline std::uint64_t ReadLe32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes.at(at + i);
  return value;
}

// The header a table writes.
inline std::vector<std::uint8_t> HeaderBytes(const WavHeaderTable& table) {
  const WavHeaderBytes header = TableHeader(table);
  return {header.begin(), header.end()};
}
