// Names of files as the programs hold them, UTF-8 bytes on every system
// (on Windows the manifest makes UTF-8 the programs' code page too), as the
// system's paths and back. The standard library's own conversion of a
// narrow name on Windows is not UTF-8's, so every path is made here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#endif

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

#ifdef _WIN32
// A name as Windows' wide calls take it: UTF-16, and one past the old limit
// of 260 characters as a full path after \\?\, which lifts it. Made on the
// stack (the longest path Windows has), with nothing allocated.
struct WideName {
  static constexpr int kLongest = 32768;
  static constexpr std::size_t kShort = 240;  // under MAX_PATH, with room for a file in a folder
  wchar_t text[kLongest];
  bool made = false;

  explicit WideName(const char* name) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, text, kLongest);
    made = length > 0;
    if (!made || static_cast<std::size_t>(length) < kShort ||
        std::wcsncmp(text, L"\\\\?\\", 4) == 0) {
      return;
    }
    wchar_t full[kLongest];
    const DWORD got = GetFullPathNameW(text, kLongest, full, nullptr);
    if (got == 0 || got >= kLongest - 8) {
      made = false;
      return;
    }
    // \\server\share\... takes \\?\UNC\server\share\...
    const bool shared = full[0] == L'\\' && full[1] == L'\\';
    (void)std::wcscpy(text, shared ? L"\\\\?\\UNC" : L"\\\\?\\");
    (void)std::wcscat(text, shared ? full + 1 : full);
  }

  [[nodiscard]] const wchar_t* c_str() const { return made ? text : L""; }
};

// Whether the last call on a file failed because another program holds it
// open without sharing it.
[[nodiscard]] inline bool HeldByAnotherProgram() {
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}
#else
[[nodiscard]] inline bool HeldByAnotherProgram() { return false; }
#endif
