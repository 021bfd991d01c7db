#include "persistence/file_io.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#include "core/process_alive.hpp"

#ifndef _WIN32
#include "core/replace_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane {
namespace {

// The writer's process id when `name` is one of `file`'s temporary siblings.
std::optional<std::int64_t> temporary_writer(const std::string& name, const std::string& file) {
  const std::string prefix = "." + file + ".";
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto dash = middle.find('-');
  if (dash == std::string::npos || middle.size() - dash - 1 != 16 ||
      middle.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos)
    return std::nullopt;
  return parse_process_id(std::string_view(middle).substr(0, dash));
}

// A name as UTF-8 on every platform (a Windows name is UTF-16 and may not fit the code page).
std::string utf8_name(const std::filesystem::path& path) {
  const auto name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

// The Windows read and write are in file_io_windows.cpp.
#ifndef _WIN32
namespace {

// errno values belong to the generic category (the system one is GetLastError's on Windows).
std::string os_error_text(int code) { return std::generic_category().message(code); }

std::FILE* open_file(const std::filesystem::path& file, const char* mode) { return std::fopen(file.c_str(), mode); }

// Opens a file for reading only when it is a regular file of at most `max_bytes`. The open never
// waits (a named pipe with no writer would hold it forever) and a device or folder is turned
// away before any read.
std::FILE* open_regular_for_reading(const std::filesystem::path& file, std::size_t max_bytes) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) ::close(fd);
  return stream;
}

// ".NAME.PID-RANDOM.tmp": the writer's process id tells a killed save's leftover from a save
// still under way.
std::filesystem::path temporary_sibling(const std::filesystem::path& file) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "%lld-%016llx", static_cast<long long>(current_process_id()),
                static_cast<unsigned long long>(rng()));
  auto name = "." + file.filename().string() + "." + suffix + ".tmp";
  return file.parent_path() / name;
}

}  // namespace

std::optional<std::string> read_file_whole(const std::filesystem::path& file, std::size_t max_bytes) {
  std::FILE* stream = open_regular_for_reading(file, max_bytes);
  if (stream == nullptr) return std::nullopt;
  std::string content;
  char buffer[8192];
  std::size_t got = 0;
  bool too_long = false;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    content.append(buffer, got);
    if (content.size() > max_bytes) {  // it grew after it was opened
      too_long = true;
      break;
    }
  }
  bool failed = too_long || std::ferror(stream) != 0;  // e.g. the path names a folder
  std::fclose(stream);
  if (failed) return std::nullopt;
  return content;
}

Result<void> write_file_whole(const std::filesystem::path& path, std::string_view text) {
  // A link is written through: the file it names is replaced and the link stays. What is not a
  // regular file (a pipe, a device, a folder, a link to nothing), or is reached through a link
  // that may not be followed, is never replaced.
  auto target = replaceable_file(path);
  if (!target) return fail(target.error());
  const std::filesystem::path file = *target;
  remove_stale_temporaries(file);
  auto temporary = temporary_sibling(file);
  errno = 0;
  std::FILE* stream = open_file(temporary, "wbx");  // x: never reuse an existing file
  if (stream == nullptr) return fail(os_error_text(errno != 0 ? errno : EIO));

  auto remove_temporary = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  };
  auto give_up = [&](int code) -> Result<void> {
    if (stream != nullptr) std::fclose(stream);
    remove_temporary();
    return fail(os_error_text(code != 0 ? code : EIO));
  };

  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return give_up(errno);
  if (std::fflush(stream) != 0) return give_up(errno);
  if (::fsync(fileno(stream)) != 0) return give_up(errno);
  errno = 0;
  int closed = std::fclose(stream);
  stream = nullptr;
  if (closed != 0) return give_up(errno);

  // What took the path's place while the text was being written (a link planted where nothing
  // was, say) is not replaced either.
  if (auto still = replaceable_file(path); !still || *still != file) {
    remove_temporary();
    return fail(still ? std::string("the path changed while saving") : still.error());
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, file, renamed);
  if (renamed) {
    remove_temporary();
    return fail(renamed.message());
  }
  return {};
}

bool is_own_regular_file(const std::filesystem::path& entry) {
  struct stat st {};
  return ::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}
#endif

void remove_stale_temporaries(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(file.parent_path(), ec);
  if (ec) return;
  const std::string name = utf8_name(file);
  for (const auto& entry : entries) {
    auto writer = temporary_writer(utf8_name(entry.path()), name);
    if (!writer || process_alive(*writer) || !is_own_regular_file(entry.path())) continue;
    std::error_code ignored;  // a link that took its place since is removed, never what it names
    std::filesystem::remove(entry.path(), ignored);
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + length > n) return false;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace morvane
