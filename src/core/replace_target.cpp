#include "core/replace_target.hpp"

#include <string>
#include <system_error>

namespace morvane {
namespace {

namespace fs = std::filesystem;

std::string kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::character:
    case fs::file_type::block:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

}  // namespace

Result<fs::path> replaceable_file(const fs::path& path) {
  if (path.native().find(fs::path::value_type{0}) != fs::path::string_type::npos)
    return fail("the path holds a NUL character");
  std::error_code ec;
  auto entry = fs::symlink_status(path, ec);
  if (entry.type() == fs::file_type::not_found) return path;  // a new file; a missing folder fails at the write
  if (ec) return fail(ec.message());
  if (entry.type() == fs::file_type::regular) return path;
  if (entry.type() != fs::file_type::symlink)
    return fail("the path is " + kind_of(entry.type()) + ", not a regular file");

  auto named = fs::status(path, ec);
  if (named.type() == fs::file_type::not_found) return fail("the path is a symbolic link to nothing");
  if (ec == std::errc::too_many_symbolic_link_levels) return fail("the path is a symbolic link loop");
  if (ec) return fail(ec.message());
  if (named.type() != fs::file_type::regular) return fail("the path is a symbolic link to " + kind_of(named.type()));
  auto resolved = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  return resolved;
}

}  // namespace morvane
