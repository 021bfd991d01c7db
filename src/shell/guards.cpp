// Checks on what reaches the window from its page: which documents it may show, which bridge
// messages it reads, and which local files it serves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "shell/shell.hpp"

namespace morvane::shell {

bool is_own_origin(std::string_view uri) {
  static const std::string prefix = std::string(APP_SCHEME) + "://localhost/";
  return uri.starts_with(prefix);
}

std::optional<std::string> bridge_message_refusal(std::string_view text) {
  // Brackets inside strings do not count; a backslash escapes the next character there.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_BRIDGE_MESSAGE_DEPTH)
        return "bridge message refused: nested deeper than " + std::to_string(MAX_BRIDGE_MESSAGE_DEPTH) + " levels";
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> leading_message_id(std::string_view text) {
  constexpr std::string_view prefix = "{\"id\":";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::uint64_t id = 0;
  std::size_t i = prefix.size();
  const std::size_t start = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 16; ++i) id = id * 10 + (text[i] - '0');
  if (i == start || i >= text.size() || (text[i] != ',' && text[i] != '}')) return std::nullopt;
  return id;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

Result<RegularFile> open_regular_file(const std::string& path) {
  auto error = [&](const std::string& what) { return fail(what + ": " + path); };
  if (path.empty() || path.find('\0') != std::string::npos) return error("not a file path");
  // Decided on the path first, so that a device or FIFO is never even opened.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return error(std::string("cannot read (") + std::strerror(errno) + ")");
  if (!S_ISREG(before.st_mode)) return error("not a regular file");
  // O_NONBLOCK: if the path was swapped for a FIFO since, opening does not wait for a writer.
  RegularFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), 0);
  if (file.fd() < 0) return error(std::string("cannot read (") + std::strerror(errno) + ")");
  struct stat opened {};
  if (::fstat(file.fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) return error("not a regular file");
  return RegularFile(file.release(), static_cast<std::uint64_t>(opened.st_size));
}

}  // namespace morvane::shell
