// The image files the upload job accepts: existing, readable regular files only, refused before
// any browser starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "support/temp_dir.hpp"
#include "uploader/image_files.hpp"

namespace morvane {
namespace {

using testing::TempDir;

// Sets up one path of each kind in a temporary directory: a plain file, a symlink to it, a
// dangling symlink, a two-link loop, a directory, a FIFO and a file with no permissions. Symlinks
// are followed. A link to a regular file passes, a dangling link reads as not found, and the loop
// is refused as unreadable with the system's message.
TEST(ImageFiles, OnlyExistingReadableRegularFilesPass) {
  TempDir dir;
  const auto image = (dir / "bill.png").string();
  std::ofstream(image) << "png";
  std::filesystem::create_symlink(image, dir / "link.png");
  std::filesystem::create_symlink(dir / "gone.png", dir / "dangling.png");
  std::filesystem::create_symlink(dir / "loop-b", dir / "loop-a");
  std::filesystem::create_symlink(dir / "loop-a", dir / "loop-b");
  std::filesystem::create_directory(dir / "folder.png");
  // The FIFO must be reported as not a regular file; opening one for reading with no writer would
  // block.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  const auto unreadable = (dir / "secret.png").string();
  std::ofstream(unreadable) << "png";
  // perms::none clears every permission bit, so a read by a non-root user fails with Permission
  // denied.
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);

  struct Case {
    std::string path;
    std::optional<std::string> error;  // none: accepted
  };
  const std::string at = dir.path().string() + "/";
  // The NUL case appends a real NUL byte and 'x' via std::string("\0x", 2), and the message prints
  // that byte as the two characters \0. An empty path is reported as not found.
  std::vector<Case> cases = {
      {image, std::nullopt},
      {at + "link.png", std::nullopt},
      {at + "missing.png", "Image file not found: '" + at + "missing.png'"},
      {at + "dangling.png", "Image file not found: '" + at + "dangling.png'"},
      {at + "folder.png", "Image file is not a regular file: '" + at + "folder.png'"},
      {at + "pipe.png", "Image file is not a regular file: '" + at + "pipe.png'"},
      {"/dev/zero", "Image file is not a regular file: '/dev/zero'"},
      {at + "loop-a", "Image file cannot be read: '" + at + "loop-a' (Too many levels of symbolic links)"},
      {image + std::string("\0x", 2), "Image path contains a NUL character: '" + image + "\\0x'"},
      {"", "Image file not found: ''"},
  };
  // Permissions do not hold back root.
  if (::geteuid() != 0) cases.push_back({unreadable, "Image file cannot be read: '" + unreadable + "' (Permission denied)"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The result is truthy on success; on failure error() holds the full message with the path in
    // single quotes.
    auto checked = uploader::check_image_file(c.path);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.error);
    } else {
      EXPECT_TRUE(checked) << checked.error();
    }
  }

  // Paths are checked in order and the first failure is returned, so missing.png is reported and
  // /dev/zero after it never is.
  auto first_bad = uploader::check_image_files({image, at + "missing.png", "/dev/zero"});
  ASSERT_FALSE(first_bad);
  EXPECT_EQ(first_bad.error(), "Image file not found: '" + at + "missing.png'");
  EXPECT_TRUE(uploader::check_image_files({image, at + "link.png"}));
}

}  // namespace
}  // namespace morvane
