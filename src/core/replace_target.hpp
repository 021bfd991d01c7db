#pragma once
// Which file a whole-file save may replace at a path the user or a careless file system chose.
#include <filesystem>

#include "core/result.hpp"

namespace morvane {

// The file a save at `path` replaces: the path itself when nothing is there or it is a regular
// file; the regular file it names, through every link, when it is a symbolic link (the link
// stays a link). Anything else is refused with the reason (a folder, a named pipe, a device, a
// socket, a link to nothing, a link loop), so a save never replaces what is not a plain file. A
// path with a NUL is refused: the file system would see it cut short there.
Result<std::filesystem::path> replaceable_file(const std::filesystem::path& path);

}  // namespace morvane
