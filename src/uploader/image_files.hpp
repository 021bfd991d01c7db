#pragma once
// The user's image files, checked before the upload job starts a browser: the browser sends
// whatever a path names when the editor is saved (nothing for a missing file, an empty file for
// a device), and it cuts a path at a NUL, so a bad path would pass as an uploaded entry.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace morvane::uploader {

// Success when `path` (UTF-8) names an existing regular file, directly or through symbolic
// links, that can be opened for reading. Errors, each naming the path in single quotes:
// "Image path contains a NUL character: " (the NUL shown as \0), "Image file not found: ",
// "Image file is not a regular file: ", "Image file cannot be read: " + path + " (" reason ")".
Result<void> check_image_file(const std::string& path);

// The first failure of check_image_file over the paths, in order.
Result<void> check_image_files(const std::vector<std::string>& paths);

}  // namespace morvane::uploader
