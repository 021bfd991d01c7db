#ifndef _WIN32
#include "core/replace_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace morvane {
namespace {

namespace fs = std::filesystem;

// The kernel's own bound on the links one lookup follows.
constexpr int MAX_LINK_HOPS = 40;

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string os_text(int code) { return std::generic_category().message(code); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The protected-links rule: a link is followed when it is the follower's own, when its folder is
// not both sticky and writable by all, or when it belongs to the folder's owner.
bool may_follow(const struct stat& folder, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == folder.st_uid;
}

// Where the link at `at` leads, when this process may follow it. Its folder is opened once, so
// the folder whose mode and owner decide is the one the link is read from; and since a link's
// text cannot be changed in place, the same entry before and after the read means the text is
// that of the link whose owner was checked.
Result<fs::path> follow_link(const fs::path& at) {
  const fs::path folder = at.parent_path().empty() ? fs::path(".") : at.parent_path();
  Descriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_text(errno));
  const std::string name = at.filename().string();
  struct stat folder_entry {}, link_entry {}, link_after {};
  if (::fstat(dir.get(), &folder_entry) != 0 ||
      ::fstatat(dir.get(), name.c_str(), &link_entry, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(os_text(errno));
  if (!S_ISLNK(link_entry.st_mode)) return fail("the path changed while it was being checked");
  if (!may_follow(folder_entry, link_entry))
    return fail("the symbolic link " + at.string() + " belongs to another user in a shared folder and is not followed");

  std::string text(static_cast<std::size_t>(link_entry.st_size) + 1, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(dir.get(), name.c_str(), text.data(), text.size());
    if (got < 0) return fail(os_text(errno));
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      break;
    }
    text.resize(text.size() * 2);  // a file system that gives no size for its links
  }
  if (::fstatat(dir.get(), name.c_str(), &link_after, AT_SYMLINK_NOFOLLOW) != 0 ||
      link_after.st_ino != link_entry.st_ino || link_after.st_dev != link_entry.st_dev)
    return fail("the path changed while it was being checked");
  return at.parent_path() / fs::path(text);
}

}  // namespace

Result<fs::path> replaceable_file(const fs::path& path) {
  if (path.native().find('\0') != fs::path::string_type::npos) return fail("the path holds a NUL character");
  fs::path current = path;
  for (int hop = 0;; ++hop) {
    struct stat entry {};
    if (::lstat(current.c_str(), &entry) != 0) {
      const int code = errno;
      const bool missing = code == ENOENT || code == ENOTDIR;
      if (hop == 0 && missing) return path;  // a new file; a missing folder fails at the write
      if (hop > 0 && missing) return fail("the path is a symbolic link to nothing");
      if (hop > 0 && code == ELOOP) return fail("the path is a symbolic link loop");
      return fail(os_text(code));
    }
    if (S_ISREG(entry.st_mode)) return current;
    if (!S_ISLNK(entry.st_mode)) {
      if (hop == 0) return fail("the path is " + kind_of(entry.st_mode) + ", not a regular file");
      return fail("the path is a symbolic link to " + kind_of(entry.st_mode));
    }
    if (hop == MAX_LINK_HOPS) return fail("the path is a symbolic link loop");
    auto next = follow_link(current);
    if (!next) return next;
    current = std::move(*next);
  }
}

}  // namespace morvane

#endif
