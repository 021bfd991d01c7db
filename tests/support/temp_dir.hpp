/*
 * Makes a folder under the system temp directory, named from two random_device draws. The
 * destructor deletes it recursively, and copying is disabled so that only one object deletes it.
 */
#pragma once
// A fresh folder for one test, removed with everything in it when the test ends.
#include <filesystem>
#include <random>
#include <string>

namespace morvane::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("morvane-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are restored first so that the folder can be emptied after a test has
    // taken them away. Errors go to ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace morvane::testing
