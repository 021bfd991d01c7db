// The whole-file read and write through the Win32 file API, on real files under wine: contents
// byte for byte, Thai names, the exclusive create of the temporary file, failures that leave
// nothing behind and carry the system's text for the Windows error, and the removal of what
// killed writes left.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <set>
#include <system_error>

#include "core/process_alive.hpp"
#include "persistence/file_io.hpp"
#include "persistence/file_io_windows.hpp"
#include "platform/utf16_windows.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Read and written with the C++ library, apart from the code under test.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}
std::set<std::wstring> names_in(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
  return names;
}
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The system's text for a code, looked up by the C++ library rather than by the code under test.
std::string system_text(DWORD code) {
  std::string text = std::system_category().message(static_cast<int>(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

TEST(WindowsFileWrite, ReplacesAnExistingFileByteForByteAndLeavesOnlyIt) {
  std::string big(3 << 20, '\0');  // more than one write call
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  struct Case {
    std::string folder;  // UTF-8, as the program holds names
    std::string name;
    std::wstring wide_folder, wide_name;  // the same names as the compiler spells them in UTF-16
    std::string content;
  };
  const std::vector<Case> cases = {
      {"plain", "app_config.json", L"plain", L"app_config.json", "{\"remember\":true}"},
      // CR LF and Ctrl-Z would be changed or cut by a text-mode write.
      {"plain", "binary.bin", L"plain", L"binary.bin", std::string("a\r\nb\0c\x1a" "d\n", 9)},
      {"ข้อมูล", "ตั้งค่า.json", L"ข้อมูล", L"ตั้งค่า.json", "{\"name\":\"บริษัท กรุงเทพประกันภัย\"}"},
      {"ข้อมูล", "ว่าง.json", L"ข้อมูล", L"ว่าง.json", ""},
      {"plain", "big.bin", L"plain", L"big.bin", big},
  };
  testing::TempDir temp;
  for (const auto& c : cases) {
    const fs::path folder = temp.path() / c.wide_folder;
    fs::create_directories(folder);
    const fs::path file = folder / c.wide_name;
    put(file, "an older and longer content that must not survive " + std::string(100, 'x'));

    const fs::path from_utf8 = *platform::path_from_utf8(*platform::path_to_utf8(temp.path()) + "\\" + c.folder + "\\" + c.name);
    EXPECT_EQ(from_utf8.native(), file.native()) << c.name;

    auto written = write_file_whole(from_utf8, c.content);
    ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error();
    EXPECT_EQ(slurp(file), c.content) << c.name;
    EXPECT_EQ(fs::file_size(file), c.content.size()) << c.name;
    // The reader takes a file up to its limit: the big one is refused whole under a smaller one,
    // never cut.
    EXPECT_EQ(read_file_whole(from_utf8, c.content.size()), c.content) << c.name;
    if (c.content.size() > MAX_SMALL_FILE_BYTES) {
      EXPECT_EQ(read_file_whole(from_utf8, MAX_SMALL_FILE_BYTES), std::nullopt) << c.name;
    }
    if (!c.content.empty()) {
      EXPECT_EQ(read_file_whole(from_utf8, c.content.size() - 1), std::nullopt) << c.name;
    }
    // No temporary file is left, and the name on disk is the UTF-16 one.
    std::set<std::wstring> expected_names;
    for (const auto& other : cases) {
      if (other.wide_folder == c.wide_folder && fs::exists(folder / other.wide_name)) expected_names.insert(other.wide_name);
    }
    EXPECT_EQ(names_in(folder), expected_names) << c.name;
    EXPECT_TRUE(expected_names.contains(c.wide_name)) << c.name;
  }
}

TEST(WindowsFileWrite, TheTemporaryFileIsCreatedExclusively) {
  testing::TempDir temp;
  const fs::path file = temp.path() / L"ตั้งค่า.json";
  const fs::path taken = temp.path() / L".ตั้งค่า.json.taken.tmp";
  put(file, "old");
  put(taken, "another writer's data");

  auto written = replace_file_through(file, taken, "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), system_text(ERROR_FILE_EXISTS));
  EXPECT_EQ(slurp(taken), "another writer's data");  // neither truncated nor removed
  EXPECT_EQ(slurp(file), "old");

  // A free name goes through and is gone afterwards.
  const fs::path free_name = temp.path() / L".ตั้งค่า.json.free.tmp";
  ASSERT_TRUE(replace_file_through(file, free_name, "new").has_value());
  EXPECT_EQ(slurp(file), "new");
  EXPECT_FALSE(fs::exists(free_name));
}

TEST(WindowsFileWrite, FailuresKeepTheOldStateAndCarryTheWindowsErrorText) {
  struct Case {
    const char* name;
    std::wstring target;       // inside the test folder
    DWORD code;                // the error both Windows and wine report
  };
  const std::vector<Case> cases = {
      {"missing folder", L"ไม่มี\\app_config.json", ERROR_PATH_NOT_FOUND},
      {"target is a folder", L"โฟลเดอร์", ERROR_ACCESS_DENIED},
  };
  // Windows also refuses to replace a read-only file, but wine replaces it: not tested here.
  testing::TempDir temp;
  fs::create_directories(temp.path() / L"โฟลเดอร์");
  put(temp.path() / L"ตั้งค่า.json", "kept");
  const auto before = names_in(temp.path());

  for (const auto& c : cases) {
    auto written = write_file_whole(temp.path() / c.target, "new content");
    ASSERT_FALSE(written.has_value()) << c.name;
    // The Windows code read as a Windows code: read as an errno value the same number names
    // another failure (13, EACCES, is "Invalid data" to Windows).
    EXPECT_EQ(written.error(), system_text(c.code)) << c.name;
    EXPECT_EQ(names_in(temp.path()), before) << c.name;
  }
  EXPECT_EQ(slurp(temp.path() / L"ตั้งค่า.json"), "kept");
  EXPECT_TRUE(fs::is_empty(temp.path() / L"โฟลเดอร์"));
}

// A write first removes the temporary files that killed writes of the same file left: files of
// ours whose writer is gone; not a live writer's, not another file's, not a folder.
TEST(WindowsFileWrite, TheWriteRemovesWhatKilledWritesOfTheSameFileLeft) {
  std::int64_t dead = 4000000;  // a process id no process has
  while (process_alive(dead)) dead += 4;
  const std::wstring gone = std::to_wstring(dead);
  const std::wstring live = std::to_wstring(GetCurrentProcessId());
  struct Case {
    std::wstring name;
    bool folder;
    bool removed;
  };
  const std::vector<Case> cases = {
      {L".ตั้งค่า.json." + gone + L"-0123456789abcdef.tmp", false, true},
      {L".ตั้งค่า.json." + live + L"-0123456789abcdef.tmp", false, false},  // a write still under way
      {L".สัญญา.json." + gone + L"-0123456789abcdef.tmp", false, false},    // another file's
      {L".ตั้งค่า.json." + gone + L"-0123.tmp", false, false},              // not our form
      {L".ตั้งค่า.json." + gone + L"-fedcba9876543210.tmp", true, false},
  };
  testing::TempDir temp;
  const fs::path file = temp.path() / L"ตั้งค่า.json";
  put(file, "old");
  for (const auto& c : cases) {
    if (c.folder)
      fs::create_directories(temp.path() / c.name);
    else
      put(temp.path() / c.name, "{");
  }
  EXPECT_EQ(read_file_whole(file, MAX_SMALL_FILE_BYTES), "old");
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(fs::exists(temp.path() / cases[i].name)) << "a read removed case " << i;

  ASSERT_TRUE(write_file_whole(file, "new").has_value());
  EXPECT_EQ(slurp(file), "new");
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(fs::exists(temp.path() / cases[i].name), !cases[i].removed) << "case " << i;
}

TEST(WindowsFileRead, MissingFoldersAndThaiNames) {
  testing::TempDir temp;
  put(temp.path() / L"สัญญา.json", "[]");
  fs::create_directories(temp.path() / L"โฟลเดอร์");
  EXPECT_EQ(read_file_whole(temp.path() / L"สัญญา.json", MAX_SMALL_FILE_BYTES), "[]");
  EXPECT_EQ(read_file_whole(temp.path() / L"ไม่มี.json", MAX_SMALL_FILE_BYTES), std::nullopt);
  EXPECT_EQ(read_file_whole(temp.path() / L"โฟลเดอร์", MAX_SMALL_FILE_BYTES), std::nullopt);
}

TEST(Utf16Boundary, ConvertsUtf8ExplicitlyAndRefusesWhatIsNotUnicode) {
  EXPECT_EQ(platform::utf8_to_utf16("ตั้งค่า"), std::wstring(L"ตั้งค่า"));
  EXPECT_EQ(platform::utf8_to_utf16("\U0001F600"), std::wstring(L"\U0001F600"));
  EXPECT_EQ(platform::utf8_to_utf16(""), std::wstring());
  EXPECT_EQ(platform::utf8_to_utf16("a\xFF"), std::nullopt);
  EXPECT_EQ(platform::utf8_to_utf16("\xED\xA0\x80"), std::nullopt);  // an encoded surrogate
  EXPECT_EQ(platform::utf16_to_utf8(L"ตั้งค่า"), std::string("ตั้งค่า"));
  EXPECT_EQ(platform::utf16_to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))), std::nullopt);
  // Paths made from UTF-8 text keep their Thai names.
  EXPECT_EQ(platform::path_from_utf8("ข้อมูล\\ตั้งค่า.json")->native(), std::wstring(L"ข้อมูล\\ตั้งค่า.json"));
  EXPECT_EQ(platform::path_from_utf8("ข้อมูล")->native(), utf8_path("ข้อมูล").native());
}

}  // namespace
}  // namespace morvane
