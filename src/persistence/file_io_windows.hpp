#pragma once
// The Windows whole-file write in its two steps, for tests that set the temporary file's name.
#ifdef _WIN32

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace morvane {

// Writes `text` to `temporary`, which must not exist yet (an exclusive create: an existing file
// of that name is an error and stays as it was), flushes it to disk and moves it over `file`.
// On any failure `temporary` is removed, unless it was there before, and `file` is unchanged.
Result<void> replace_file_through(const std::filesystem::path& file, const std::filesystem::path& temporary,
                                  std::string_view text);

}  // namespace morvane

#endif
