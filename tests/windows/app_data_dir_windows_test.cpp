// The application-data folder on Windows: the roaming application-data known folder joined with
// the application identifier, and the settings file written there, Thai profile folders included.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>

#include "persistence/settings.hpp"
#include "platform/app_data_dir.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const wchar_t* const SHELL_FOLDERS = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points the user's roaming application-data folder elsewhere in the registry, where the known
// folder is looked up, and puts the old value back at the end. The tests of this program hold a
// CTest resource lock, so no other test sees the change.
class RoamingFolderRedirect {
 public:
  explicit RoamingFolderRedirect(const fs::path& folder) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SHELL_FOLDERS, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t old[1024];
    DWORD size = sizeof old;
    DWORD type = 0;
    if (RegQueryValueExW(key_, L"AppData", nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS) {
      old_ = std::wstring(old, size / sizeof(wchar_t));
      old_type_ = type;
    }
    const std::wstring& value = folder.native();
    set_ = RegSetValueExW(key_, L"AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~RoamingFolderRedirect() {
    if (key_ == nullptr) return;
    if (old_) {
      RegSetValueExW(key_, L"AppData", 0, old_type_, reinterpret_cast<const BYTE*>(old_->data()),
                     static_cast<DWORD>(old_->size() * sizeof(wchar_t)));
    } else {
      RegDeleteValueW(key_, L"AppData");
    }
    RegCloseKey(key_);
  }
  bool active() const { return set_; }

 private:
  HKEY key_ = nullptr;
  std::optional<std::wstring> old_;
  DWORD old_type_ = REG_SZ;
  bool set_ = false;
};

TEST(WindowsAppDataDir, RoamingAppDataJoinedWithTheIdentifierAndTheSettingsFileInIt) {
  // APPDATA names the same folder for the user's programs; it is read apart from the known-folder API.
  const wchar_t* roaming = _wgetenv(L"APPDATA");
  ASSERT_NE(roaming, nullptr);
  const fs::path expected = fs::path(roaming) / L"io.quenlow.morvane";
  auto folder = platform::app_data_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->native(), expected.native());
  EXPECT_EQ(app_data_file(APP_CONFIG_FILE)->native(), (expected / L"app_config.json").native());

  // The stored preferences land in that folder, created on the first save.
  std::error_code ignored;
  fs::remove_all(expected, ignored);
  ASSERT_TRUE(save_config(AppConfig{.remember = false, .headless = true}).has_value());
  std::ifstream written(expected / L"app_config.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "{\"remember\":false,\"headless\":true}");
  auto loaded = load_config();
  EXPECT_FALSE(loaded.remember);
  EXPECT_TRUE(loaded.headless);
  written.close();
  fs::remove_all(expected, ignored);
}

TEST(WindowsAppDataDir, AThaiProfileFolderKeepsItsName) {
  testing::TempDir temp;
  const fs::path profile = temp.path() / L"สมชาย" / L"AppData" / L"Roaming";
  fs::create_directories(profile);
  RoamingFolderRedirect redirect(profile);
  ASSERT_TRUE(redirect.active());

  auto folder = platform::app_data_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->native(), (profile / L"io.quenlow.morvane").native());
  ASSERT_TRUE(save_config(AppConfig{.remember = true, .headless = true}).has_value());
  EXPECT_TRUE(fs::exists(profile / L"io.quenlow.morvane" / L"app_config.json"));
  EXPECT_TRUE(load_config().headless);
}

}  // namespace
}  // namespace morvane
