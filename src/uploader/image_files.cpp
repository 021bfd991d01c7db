/*
 * Checks each image path before a browser is started. A path is rejected when it holds a NUL byte,
 * names nothing, names something other than a regular file after symbolic links, or cannot be
 * opened. The first failing path ends the check, and its message names that path.
 */
#include "uploader/image_files.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace morvane::uploader {

namespace {

// Only NUL is rewritten, as the two characters \0; single quotes inside the path are left as they
// are.
std::string quoted(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

Result<void> check_image_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("Image path contains a NUL character: " + quoted(path));

  // The bytes are taken as UTF-8 through u8string, so non-ASCII names are not converted through
  // the narrow native encoding.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::error_code error;
  const auto status = std::filesystem::status(file, error);  // follows symbolic links
  // The not_found test comes before the error test, so a missing file gets its own message
  // whatever the error code holds.
  if (status.type() == std::filesystem::file_type::not_found) return fail("Image file not found: " + quoted(path));
  if (error) return fail("Image file cannot be read: " + quoted(path) + " (" + error.message() + ")");
  if (status.type() != std::filesystem::file_type::regular)
    return fail("Image file is not a regular file: " + quoted(path));

  // errno is cleared first so that a stale value is never reported. When opening fails without
  // setting errno, a fixed reason text is used.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int reason = errno;
    return fail("Image file cannot be read: " + quoted(path) + " (" +
                (reason != 0 ? std::generic_category().message(reason) : std::string("it cannot be opened")) + ")");
  }
  return {};
}

// Stops at the first failure; an empty list succeeds.
Result<void> check_image_files(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (auto checked = check_image_file(path); !checked) return checked;
  }
  return {};
}

}  // namespace morvane::uploader
