#pragma once
// UTF-8 and UTF-16 at the Windows boundary. The program's texts are UTF-8; the Windows API takes
// UTF-16, and mingw's std::filesystem::path reads a narrow string in the ANSI code page, so a
// Thai name would be garbled. Every text crosses here, explicitly, before it reaches a W function
// or becomes a path. Header-only, so any module (the Chrome search too) can use it.
#ifdef _WIN32

#include <windows.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::platform {

// None when the text is not valid UTF-8.
inline std::optional<std::wstring> utf8_to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) != length) {
    return std::nullopt;
  }
  return wide;
}

// None when the text holds an unpaired surrogate.
inline std::optional<std::string> utf16_to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length, nullptr,
                          nullptr) != length) {
    return std::nullopt;
  }
  return narrow;
}

inline std::optional<std::filesystem::path> path_from_utf8(std::string_view text) {
  auto wide = utf8_to_utf16(text);
  if (!wide) return std::nullopt;
  return std::filesystem::path(std::move(*wide));
}

inline std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  return utf16_to_utf8(path.native());
}

// The system's text for a GetLastError code, as UTF-8 (FormatMessageA would answer in the ANSI
// code page), without the trailing period and line break, like the C library's texts.
inline std::string windows_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  auto narrow = utf16_to_utf8(text);
  if (!narrow || narrow->empty()) return "Windows error " + std::to_string(static_cast<unsigned long>(code));
  return *narrow;
}

}  // namespace morvane::platform

#endif
