// Names of files as the programs hold them, UTF-8 bytes on every system
// (on Windows the manifest makes UTF-8 the programs' code page too), as the
// system's paths and back. The standard library's own conversion of a
// narrow name on Windows is not UTF-8's, so every path is made here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

[[nodiscard]] inline std::filesystem::path PathOf(std::string_view name) {
#ifdef _WIN32
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
#else
  return std::filesystem::path(name);
#endif
}

[[nodiscard]] inline std::string NameOf(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string name = path.u8string();
  return std::string(reinterpret_cast<const char*>(name.data()), name.size());
#else
  return path.string();
#endif
}
