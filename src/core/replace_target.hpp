#pragma once
// Which file a whole-file save may replace at a path the user or a careless file system chose.
// POSIX only: the Windows write moves its new file onto the entry at the path itself.
#ifndef _WIN32

#include <filesystem>

#include "core/result.hpp"

namespace morvane {

// The file a save at `path` replaces: the path itself when nothing is there or it is a regular
// file; the regular file at the end of its chain of links when it is a symbolic link (the link
// stays a link). The chain is followed one link at a time, and a link is followed only where
// the kernel's protected-links rule would follow it: in a folder that is sticky and writable by
// all (as /tmp is), only a link of this process's user or of the folder's owner. Another user's
// link there may have been planted to make the save replace a file of ours elsewhere, and the
// kernel cannot stop that, since the save resolves the link itself and renames onto its end.
// Anything else is refused with the reason (such a link, a folder, a named pipe, a device, a
// socket, a link to nothing, a link loop), so a save never replaces what is not a plain file. A
// path with a NUL is refused: the file system would see it cut short there.
Result<std::filesystem::path> replaceable_file(const std::filesystem::path& path);

}  // namespace morvane

#endif
