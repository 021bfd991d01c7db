#include "workbook/zip_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

namespace morvane::xlsx {
namespace {

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

std::string file_error_text(zip_file_t* file) { return zip_error_strerror(zip_file_get_error(file)); }

}  // namespace

std::expected<ZipPackage, std::string> ZipPackage::open(const std::string& path, const Limits& limits) {
  // Non-blocking so that a FIFO or device at the path cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string text = std::strerror(errno);
    ::close(fd);
    return std::unexpected(text);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(S_ISDIR(st.st_mode) ? "Is a directory" : "Not a regular file"));
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (archive == nullptr) {
    ::close(fd);
    return std::unexpected(zip_error_text(code));
  }
  return ZipPackage(archive, limits);
}

ZipPackage::ZipPackage(ZipPackage&& other) noexcept
    : archive_(other.archive_), limits_(other.limits_), total_read_(other.total_read_) {
  other.archive_ = nullptr;
}

ZipPackage::~ZipPackage() {
  if (archive_ != nullptr) zip_discard(archive_);
}

bool ZipPackage::has(const std::string& name) const {
  return zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

std::expected<std::string, PartError> ZipPackage::read(const std::string& name) {
  zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::unexpected(PartError{false, true, "part '" + name + "' is missing"});
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
    return std::unexpected(PartError{false, false, archive_error_text(archive_)});
  if (!(st.valid & ZIP_STAT_SIZE))
    return std::unexpected(PartError{false, false, "part '" + name + "' has no size"});
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return std::unexpected(PartError{false, false, "part '" + name + "' is encrypted"});

  const std::size_t room_total = limits_.max_total_bytes - std::min(total_read_, limits_.max_total_bytes);
  const std::size_t cap = std::min(limits_.max_part_bytes, room_total);
  auto refuse = [&](std::string why) { return std::unexpected(PartError{true, false, "part '" + name + "' " + why}); };
  auto over = [&] {
    if (st.size > limits_.max_part_bytes)
      return refuse("expands beyond the " + std::to_string(limits_.max_part_bytes >> 20) + " MiB a part may hold");
    return refuse("takes the workbook beyond the " + std::to_string(limits_.max_total_bytes >> 20) +
                  " MiB it may expand to");
  };
  if (st.size > cap) return over();

  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return std::unexpected(PartError{false, false, archive_error_text(archive_)});
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    zip_int64_t got = zip_fread(file, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      std::string text = file_error_text(file);
      zip_fclose(file);
      return std::unexpected(PartError{false, false, text});
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  // The declared size may lie: more data than declared is refused, never read on.
  char extra = 0;
  zip_int64_t more = have == bytes.size() ? zip_fread(file, &extra, 1) : 0;
  std::string read_error = more < 0 ? file_error_text(file) : std::string();
  int close_code = zip_fclose(file);
  if (more > 0) return refuse("holds more data than its declared size");
  if (more < 0) return std::unexpected(PartError{false, false, read_error});
  if (close_code != 0) return std::unexpected(PartError{false, false, zip_error_text(close_code)});
  if (have != bytes.size())
    return std::unexpected(PartError{false, false, "part '" + name + "' is shorter than its declared size"});
  total_read_ += have;
  return bytes;
}

}  // namespace morvane::xlsx
