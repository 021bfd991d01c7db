/*
 * Asks the operating system about a process id without affecting the process: on Windows by
 * opening a limited-query handle and reading its exit code, elsewhere by sending signal 0, which
 * only checks that the process exists.
 */
#include "core/process_alive.hpp"

#include <charconv>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // mingw's C++ headers may have defined it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace morvane {

std::int64_t current_process_id() {
#ifdef _WIN32
  return static_cast<std::int64_t>(::GetCurrentProcessId());
#else
  return static_cast<std::int64_t>(::getpid());
#endif
}

bool process_alive(std::int64_t pid) {
  if (pid <= 0) return false;
#ifdef _WIN32
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied means the process exists but belongs to another user.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
#else
  if (pid > INT32_MAX) return false;
  // EPERM likewise means it exists but may not be signalled by this process.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

std::optional<std::int64_t> parse_process_id(std::string_view digits) {
  // A leading zero ("0", "007") is refused here; "-5" parses but fails the check for a positive
  // value.
  if (digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace morvane
