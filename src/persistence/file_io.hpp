#pragma once
// Whole-file reading and writing for the application's small files.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace morvane {

// The most the settings file may hold; a longer file counts as unreadable. (The contract-list
// cache has a limit of its own, which its writer keeps too: see settings.hpp.)
inline constexpr std::size_t MAX_SMALL_FILE_BYTES = 1 << 20;

// The file's whole content, or none when it cannot be opened or read, is not a regular file (a
// named pipe, a device, a folder), or holds more than `max_bytes`. Never waits on the file. A
// symbolic link is followed.
std::optional<std::string> read_file_whole(const std::filesystem::path& file, std::size_t max_bytes);

// Replaces the file's content as one step: the text goes to a new file in the same folder,
// which is flushed to disk and then renamed over the old one, so a reader sees the old file
// or the new one, and a failed write leaves the old file as it was. A symbolic link is written
// through (the regular file it names is replaced) where replaceable_file allows it; a path that
// is neither absent nor a regular file, nor such a link to one, fails with the reason and is left
// as it is. The error is the operating system's text or that reason. Before writing, the
// temporary files that killed writes of the same file left beside it are removed
// (remove_stale_temporaries).
Result<void> write_file_whole(const std::filesystem::path& file, std::string_view text);

// Removes the temporary siblings that a write of `file` left when its process was killed
// mid-write: only regular files of this process's user, never a link, and never one whose writer
// still runs. Errors are ignored.
void remove_stale_temporaries(const std::filesystem::path& file);

// Whether `entry` is a regular file that belongs to this process's user, looked at without
// following a link (a link counts as no file of ours).
bool is_own_regular_file(const std::filesystem::path& entry);

bool is_valid_utf8(std::string_view text);

}  // namespace morvane
