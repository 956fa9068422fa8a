// Reading a sound's data as a front end does, in pieces: shared by the unit
// tests and the sound reader's fuzz harness.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wavread.h"

// The bank samples of a walked sound, its data handed in `piece` bytes at a
// time (whole frames or not) and taken out `room` samples at a time.
// broken(what) is told of a piece out of its bounds or a reader that stops
// giving before the sound's end; the reading ends there.
template <typename Broken>
std::vector<std::uint8_t> ReadInPieces(const WavLayout& layout, std::span<const std::uint8_t> data,
                                       std::size_t piece, std::size_t room, bool dither,
                                       Broken&& broken) {
  SoundReader reader;
  if (!BeginReading(reader, layout, dither)) {
    broken("no resampler");
    return {};
  }
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> pending;
  std::vector<std::uint8_t> taken(room);
  std::size_t at = 0;
  while (reader.given < reader.samples) {
    const std::size_t more = std::min(piece, data.size() - at);
    pending.insert(pending.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + more));
    at += more;
    const SoundPiece got = ReadSamples(reader, pending, at == data.size(), taken);
    if (got.used > pending.size() || got.written > room) {
      broken("a piece out of its bounds");
      break;
    }
    if (got.used == 0 && got.written == 0 && at == data.size()) {
      broken("no progress at the data's end");
      break;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(got.used));
    out.insert(out.end(), taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(got.written));
  }
  EndReading(reader);
  return out;
}
