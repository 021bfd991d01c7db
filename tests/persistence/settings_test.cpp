#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "core/record_json.hpp"
#include "persistence/commands.hpp"
#include "persistence/file_io.hpp"
#include "persistence/settings.hpp"
#include "platform/app_data_dir.hpp"
#include "support/shared_folder_links.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The error text, or a marker that fails every comparison when there was none.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("<no error>") : result.error();
}

// Points XDG_DATA_HOME at a fresh folder for one test and restores the old value afterwards.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  fs::path app_folder() const { return temp_.path() / "io.quenlow.morvane"; }
  fs::path config_file() const { return app_folder() / "app_config.json"; }
  fs::path contracts_file() const { return app_folder() / "contracts.json"; }
  void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  static std::string read(const fs::path& file) {
    return read_file_whole(file, std::numeric_limits<std::size_t>::max()).value_or("<unreadable>");
  }
  // Names in the folder other than the expected files: leftovers of an interrupted write.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> names;
    if (!fs::exists(app_folder())) return names;
    for (const auto& entry : fs::directory_iterator(app_folder())) {
      auto name = entry.path().filename().string();
      if (name != "app_config.json" && name != "contracts.json") names.push_back(name);
    }
    return names;
  }

  TempDir temp_;
  std::optional<std::string> saved_;
};

// Runs `body` as a user without write access to root-owned folders when the tests run as root
// (root ignores folder permissions), and returns what it returned.
std::string as_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int out[2];
  if (::pipe(out) != 0) return "<pipe failed>";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const passwd* nobody = ::getpwnam("nobody");
    uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    std::string text = body();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return text;
}

// Runs `body` in a child process and returns what it returned, or "<hung>" when it has not
// ended within a generous bound (a read that waits on a pipe, or never stops on a device).
std::string in_child_within(int seconds, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "<pipe failed>";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text = body();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  bool ended = false;
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, seconds * 1000) <= 0) break;
    char buffer[4096];
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) {
      ended = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ended) return "<hung>";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return text;
}

TEST_F(DataFolder, AppDataFileFollowsTheEnvironmentOnEveryCall) {
  EXPECT_EQ(app_data_file("app_config.json"), config_file());
  TempDir other;
  ::setenv("XDG_DATA_HOME", other.path().c_str(), 1);
  EXPECT_EQ(app_data_file("contracts.json"), other.path() / "io.quenlow.morvane" / "contracts.json");

  // Without XDG_DATA_HOME (or with a relative one, which is invalid) the home folder decides.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", other.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(app_data_file("x"), other.path() / ".local" / "share" / "io.quenlow.morvane" / "x");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_file("x"), other.path() / ".local" / "share" / "io.quenlow.morvane" / "x");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_FALSE(fs::exists(other.path() / ".local"));  // nothing is created
}

TEST_F(DataFolder, SaveConfigCreatesTheFolderAndWritesCompactText) {
  ::setenv("XDG_DATA_HOME", (temp_.path() / "a" / "b").c_str(), 1);
  ASSERT_TRUE(save_config(AppConfig{false, true}).has_value());
  auto file = temp_.path() / "a" / "b" / "io.quenlow.morvane" / "app_config.json";
  EXPECT_EQ(read(file), "{\"remember\":false,\"headless\":true}");
  auto loaded = load_config();
  EXPECT_FALSE(loaded.remember);
  EXPECT_TRUE(loaded.headless);

  // A second save replaces the whole file and leaves nothing else behind.
  ASSERT_TRUE(save_config(AppConfig{}).has_value());
  EXPECT_EQ(read(file), "{\"remember\":true,\"headless\":false}");
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "app_config.json");
  }
}

TEST_F(DataFolder, LoadConfigTakesDefaultsForEveryBadFile) {
  struct Case {
    const char* what;
    std::string content;
    bool remember;
    bool headless;
  };
  const std::vector<Case> cases = {
      {"empty", "", true, false},
      {"null", "null", true, false},
      {"not JSON", "remember=false", true, false},
      {"half written", "{\"remember\":false,\"head", true, false},
      {"truncated array", "[false,", true, false},
      {"not UTF-8", "{\"remember\":false,\"x\":\"\xFF\"}", true, false},
      {"wrong type", "{\"remember\":\"false\"}", true, false},
      {"byte-order mark", "\xEF\xBB\xBF{\"remember\":false}", true, false},
      {"only remember", "{\"remember\":false}", false, false},
      {"array of one", "[false]", false, false},
      {"trailing newline", "{\"headless\":true}\r\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(config_file(), c.content);
    auto config = load_config();
    EXPECT_EQ(config.remember, c.remember);
    EXPECT_EQ(config.headless, c.headless);
    auto reply = commands::load_config();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, write_app_config(config));
  }
  fs::remove(config_file());
  EXPECT_EQ(commands::load_config().value(), "{\"remember\":true,\"headless\":false}");
  // A folder in place of the file cannot be read.
  fs::create_directories(config_file());
  EXPECT_EQ(commands::load_config().value(), "{\"remember\":true,\"headless\":false}");
}

TEST_F(DataFolder, SaveConfigErrors) {
  EXPECT_EQ(error_of(save_config_file(std::nullopt, AppConfig{})), "No app data dir");
  EXPECT_EQ(std::string("No app data dir").size(), 15u);
  EXPECT_TRUE(load_config_file(std::nullopt).remember);

  // A file where the application's folder should be: creating the folder fails silently and
  // the write reports the system's text.
  put(app_folder(), "in the way");
  auto blocked = commands::save_config(AppConfig{});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(error_of(blocked), "Save config failed: Not a directory");
  EXPECT_EQ(read(app_folder()), "in the way");
}

TEST_F(DataFolder, SaveConfigIntoAReadOnlyFolderFailsAndKeepsTheOldFile) {
  put(config_file(), "{\"remember\":false,\"headless\":false}");
  fs::permissions(app_folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() != 0) fs::permissions(app_folder(), fs::perms::owner_write, fs::perm_options::remove);
  std::string outcome = as_unprivileged([] {
    auto saved = save_config(AppConfig{true, true});
    return saved ? std::string("saved") : saved.error();
  });
  EXPECT_EQ(outcome, "Save config failed: Permission denied");
  EXPECT_EQ(read(config_file()), "{\"remember\":false,\"headless\":false}");
  EXPECT_TRUE(stray_files().empty());
}

// A load that meets a save in progress sees the old file or the new one, never a part of one
// (which would read as the defaults).
TEST_F(DataFolder, LoadsDuringSavesSeeAWholeFile) {
  ASSERT_TRUE(save_config(AppConfig{false, true}).has_value());
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) (void)save_config(AppConfig{false, i % 2 == 0});
    done = true;
  });
  int loads = 0;
  int defaults_seen = 0;
  while (!done || loads < 50) {
    if (load_config().remember) ++defaults_seen;
    ++loads;
  }
  writer.join();
  EXPECT_EQ(defaults_seen, 0) << "of " << loads << " loads";
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(DataFolder, ContractsCacheRoundTripAndFallbacks) {
  std::vector<ContractOption> fetched = {{"2424", "บริษัท เจมาร์ท"}, {" 7 ", "ก \"ข\""}};
  save_contracts_cache(fetched);
  EXPECT_EQ(read(contracts_file()), write_contract_list(fetched));
  EXPECT_EQ(load_contracts_cache(), fetched);
  EXPECT_EQ(commands::get_cached_contracts().value(), write_contract_list(fetched));

  auto built_in = parse_contract_list(default_contracts()).value();
  ASSERT_EQ(built_in.size(), 11u);

  // A fetch that found nothing is cached as an empty array, which reads as the built-in list.
  save_contracts_cache({});
  EXPECT_EQ(read(contracts_file()), "[]");
  EXPECT_EQ(get_cached_contracts(), built_in);

  const std::vector<std::pair<std::string, std::vector<ContractOption>>> cases = {
      {"[{\"value\":\"9\",\"name\":\"one\"}]", {{"9", "one"}}},
      {"[{\"value\":9,\"name\":\"one\"}]", built_in},
      {"[{\"value\":\"9\",\"name\":\"one\"},", built_in},
      {"{\"value\":\"9\",\"name\":\"one\"}", built_in},
      {"[[\"9\",\"\xE0\xB8\"]]", built_in},
      {"", built_in},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content);
    put(contracts_file(), content);
    EXPECT_EQ(get_cached_contracts(), expected);
  }
  fs::remove(contracts_file());
  EXPECT_EQ(get_cached_contracts(), built_in);
  EXPECT_EQ(load_contracts_cache_file(std::nullopt), built_in);
}

// The cache's reader and writer keep one limit, far above the settings file's: a list the reader
// takes is written and read back whole, and one it would refuse is not written at all, so the
// list cached before stays (as when a cache save fails).
TEST_F(DataFolder, ContractsCacheReadsBackEveryListItsWriterKeeps) {
  // A list and its text as the cache holds it.
  using Listed = std::pair<std::vector<ContractOption>, std::string>;
  const auto large_portal = [] {  // 9,000 contracts with Thai names, about 1.3 MB
    std::vector<ContractOption> list;
    for (int i = 0; i < 9000; ++i)
      list.push_back({std::to_string(100000 + i), "บริษัท ประกันภัยตัวอย่าง จำกัด (มหาชน) " + std::to_string(i)});
    std::string text = write_contract_list(list);
    return Listed{std::move(list), std::move(text)};
  };
  // One entry whose text is `size` bytes long. Its text is the writer's frame around the name,
  // so the test does not write the 64 MiB text once more.
  const auto text_of_size = [](std::size_t size) {
    return [size] {
      const std::string frame = write_contract_list({{"1", ""}});  // ...,"name":""}]
      const std::string name(size - frame.size(), 'x');
      std::string text = frame.substr(0, frame.size() - 3) + name + frame.substr(frame.size() - 3);
      return Listed{{{"1", name}}, std::move(text)};
    };
  };
  struct Case {
    const char* what;
    std::function<Listed()> make;
    bool cached;
    bool at_the_cache_limit;
  };
  const std::vector<Case> cases = {
      {"9,000 contracts", large_portal, true, false},
      {"just over the settings limit", text_of_size(MAX_SMALL_FILE_BYTES + 1), true, false},
      {"exactly the cache limit", text_of_size(MAX_CONTRACTS_CACHE_BYTES), true, true},
      {"one byte over the cache limit", text_of_size(MAX_CONTRACTS_CACHE_BYTES + 1), false, true},
  };
  // The thread checker slows the byte-by-byte JSON work on 64 MiB to several minutes and has
  // nothing to find in this one-thread path; the other builds run every case.
#if defined(__SANITIZE_THREAD__)
  constexpr bool skip_the_cache_limit = true;
#else
  constexpr bool skip_the_cache_limit = false;
#endif
  const std::vector<ContractOption> before = {{"7", "cached before"}};
  for (const auto& c : cases) {
    if (skip_the_cache_limit && c.at_the_cache_limit) continue;
    SCOPED_TRACE(c.what);
    const auto [list, text] = c.make();
    ASSERT_GT(text.size(), MAX_SMALL_FILE_BYTES);
    save_contracts_cache(before);
    save_contracts_cache(list);
    const std::string expected = c.cached ? text : write_contract_list(before);
    const std::string reply = commands::get_cached_contracts().value();
    // Compared whole but not printed: the texts run to 64 MiB.
    EXPECT_TRUE(reply == expected) << "reply of " << reply.size() << " bytes, expected " << expected.size();
    EXPECT_TRUE(stray_files().empty());
  }
}

// What may stand at a settings or cache path that is not a plain small file.
struct OddFile {
  const char* what;
  std::function<void(const fs::path& at)> make;
};

std::vector<OddFile> odd_files() {
  return {
      {"named pipe without a writer", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"link to an endless device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"link to a named pipe",
       [](const fs::path& at) {
         ASSERT_EQ(::mkfifo((at.string() + ".pipe").c_str(), 0644), 0);
         fs::create_symlink(at.string() + ".pipe", at);
       }},
      {"folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"over the size cap",
       [](const fs::path& at) {
         // Valid text that would read, were it not one byte too long for its file.
         const std::size_t cap = at.filename() == "contracts.json" ? MAX_CONTRACTS_CACHE_BYTES : MAX_SMALL_FILE_BYTES;
         const std::string text = at.filename() == "contracts.json" ? "[{\"value\":\"9\",\"name\":\"one\"}]"
                                                                    : "{\"remember\":false}";
         std::ofstream(at, std::ios::binary) << text << std::string(cap + 1 - text.size(), ' ');
       }},
  };
}

TEST_F(DataFolder, OddFilesReadAtOnceAsDefaultsAndTheBuiltInList) {
  const std::string defaults = "{\"remember\":true,\"headless\":false}";
  const std::string built_in = std::string(default_contracts());
  for (const auto& c : odd_files()) {
    SCOPED_TRACE(c.what);
    TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto folder = data.path() / "io.quenlow.morvane";
    fs::create_directories(folder);
    c.make(folder / "app_config.json");
    c.make(folder / "contracts.json");
    EXPECT_EQ(in_child_within(20, [] { return commands::load_config().value(); }), defaults);
    EXPECT_EQ(in_child_within(20, [] { return commands::get_cached_contracts().value(); }), built_in);
  }
}

TEST_F(DataFolder, SavesWriteThroughALinkToARegularFile) {
  fs::create_directories(app_folder());
  auto elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  put(elsewhere / "config.json", "{}");
  put(elsewhere / "contracts.json", "[]");
  fs::create_symlink(elsewhere / "config.json", config_file());
  fs::create_symlink("../elsewhere/contracts.json", contracts_file());  // relative, as users make them

  ASSERT_TRUE(save_config(AppConfig{false, true}).has_value());
  save_contracts_cache({{"7", "seven"}});

  EXPECT_TRUE(fs::is_symlink(config_file()));
  EXPECT_TRUE(fs::is_symlink(contracts_file()));
  EXPECT_EQ(read(elsewhere / "config.json"), "{\"remember\":false,\"headless\":true}");
  EXPECT_EQ(read(elsewhere / "contracts.json"), "[{\"value\":\"7\",\"name\":\"seven\"}]");
  EXPECT_FALSE(load_config().remember);
  EXPECT_EQ(get_cached_contracts(), (std::vector<ContractOption>{{"7", "seven"}}));
  EXPECT_TRUE(stray_files().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 2);
}

// In a folder that is sticky and writable by all, a save follows a link only where the kernel's
// protected-links rule would: another user's link there is refused with the save's own text and
// nothing changes, at whichever hop of the chain it stands. The contract cache, which reports no
// failure, is refused silently.
TEST_F(DataFolder, SavesFollowALinkInASharedFolderOnlyAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "the links of other users are made with lchown, which needs root";
  for (const auto& c : testing::shared_link_cases()) {
    SCOPED_TRACE(c.what);
    TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const fs::path folder = data.path() / "io.quenlow.morvane";
    fs::create_directories(folder);
    const auto config = testing::plant_chain(data.path(), folder / "app_config.json", c);
    const auto cache = testing::plant_chain(data.path(), folder / "contracts.json", c);
    ASSERT_FALSE(config.victim.empty() || cache.victim.empty()) << "the chains could not be made";
    const std::vector<fs::path> folders = {folder, config.victim.parent_path(), config.deciding_link.parent_path()};
    const auto before = testing::chain_state(folders);

    auto saved = commands::save_config(AppConfig{false, true});
    save_contracts_cache({{"7", "seven"}});

    if (c.followed) {
      EXPECT_EQ(error_of(saved), "<no error>");
      EXPECT_EQ(read(config.victim), "{\"remember\":false,\"headless\":true}");
      EXPECT_EQ(read(cache.victim), "[{\"value\":\"7\",\"name\":\"seven\"}]");
    } else {
      EXPECT_EQ(error_of(saved), "Save config failed: the symbolic link " + config.deciding_link.string() +
                                     " belongs to another user in a shared folder and is not followed");
      EXPECT_EQ(read(config.victim), testing::VICTIM_TEXT);
      EXPECT_EQ(read(cache.victim), testing::VICTIM_TEXT);
    }
    // Either way the links stay links to what they named, and no temporary file is left.
    EXPECT_EQ(testing::chain_state(folders), before);
  }
}

TEST_F(DataFolder, SavesNeverReplaceWhatIsNotARegularFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       "the path is a named pipe, not a regular file"},
      {"folder", [](const fs::path& at) { fs::create_directory(at); }, "the path is a folder, not a regular file"},
      {"link to nothing", [](const fs::path& at) { fs::create_symlink(at.string() + ".gone", at); },
       "the path is a symbolic link to nothing"},
      {"link loop", [](const fs::path& at) { fs::create_symlink(at, at); }, "the path is a symbolic link loop"},
      {"link to a device", [](const fs::path& at) { fs::create_symlink("/dev/null", at); },
       "the path is a symbolic link to a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto folder = data.path() / "io.quenlow.morvane";
    fs::create_directories(folder);
    for (const char* name : {"app_config.json", "contracts.json"}) c.make(folder / name);
    auto before = fs::symlink_status(folder / "app_config.json").type();

    EXPECT_EQ(error_of(commands::save_config(AppConfig{false, true})), "Save config failed: " + c.reason);
    save_contracts_cache({{"7", "seven"}});

    for (const char* name : {"app_config.json", "contracts.json"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(fs::symlink_status(folder / name).type(), before);
    }
    // Nothing but the two entries made above: no temporary file left, no target created.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 2);
  }
}

TEST_F(DataFolder, ContractsCacheWriteFailuresAreSilent) {
  save_contracts_cache_file(std::nullopt, {{"1", "a"}});  // no folder: nothing happens
  put(app_folder(), "in the way");
  save_contracts_cache({{"1", "a"}});
  EXPECT_EQ(read(app_folder()), "in the way");
  EXPECT_EQ(get_cached_contracts().size(), 11u);
}

TEST(DefaultContracts, TheBuiltInListByteForByte) {
  // Entry 4 writes U+0E08 U+0E4D U+0E32 (not U+0E33); entry 9 has two spaces.
  const std::vector<ContractOption> expected = {
      {"2", "กรุงเทพประกันภัย"},
      {"11", "กรุงไทยพานิชประกันภัย"},
      {"8", "นิวแฮมพ์เชอร์ อินชัวรันส์"},
      {"2424", "บริษัท เจมาร์ท ประกันภัย \u0E08\u0E4D\u0E32\u0E01\u0E31\u0E14 (มหาชน)"},
      {"4", "บริษัท เดอะ วัน ประกันภัย \u0E08\u0E33\u0E01\u0E31\u0E14 (มหาชน)"},
      {"1203", "บริษัท อลิอันซ์ ประกันภัย จำกัด (มหาชน)"},
      {"1723", "บริษัท อลิอันซ์ อยุธยา ประกันภัย จำกัด (มหาชน)"},
      {"1518", "บริษัท เออร์โกประกันภัย (ประเทศไทย) จำกัด (มหาชน)"},
      {"1232", "ฟอลคอนประกันภัย\x20\x20\u0E08\u0E33\u0E01\u0E31\u0E14 (มหาชน)"},
      {"2417", "สหมงคลประกันภัย บมจ."},
      {"2179", "สัญญาประกันภัย บมจ."},
  };
  EXPECT_EQ(default_contracts().size(), 1228u);
  EXPECT_EQ(std::string(default_contracts()), write_contract_list(expected));
  EXPECT_EQ(parse_contract_list(default_contracts()).value(), expected);
  EXPECT_NE(default_contracts().find("\xE0\xB8\x88\xE0\xB9\x8D\xE0\xB8\xB2"), std::string_view::npos);
  EXPECT_NE(default_contracts().find("\xE0\xB8\xA0\xE0\xB8\xB1\xE0\xB8\xA2  \xE0\xB8\x88"), std::string_view::npos);
  EXPECT_EQ(default_contracts().find("   "), std::string_view::npos);
}

TEST_F(DataFolder, GetCachedContractsWithoutACacheAnswersTheBuiltInTextExactly) {
  EXPECT_EQ(commands::get_cached_contracts().value(), std::string(default_contracts()));
}

// A save killed in the middle of its write (the file-size limit ends the writer with SIGXFSZ):
// its temporary file stays, named with the writer's pid, and the settings file is untouched.
// Loading removes nothing; the next save of a file removes what dead writers of that same file
// left beside it: regular files of this user only, never a link, a folder or another user's file.
TEST_F(DataFolder, TheNextSaveOfAFileRemovesWhatItsKilledSavesLeft) {
  ASSERT_TRUE(save_config(AppConfig{false, true}).has_value());
  save_contracts_cache({{"7", "seven"}});
  const std::string saved_config = read(config_file());
  const std::string saved_cache = read(contracts_file());

  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)write_file_whole(config_file(), std::string(1 << 20, ' '));  // as a save writes it
    ::_exit(0);  // not reached: the write past the limit ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not cut short";
  EXPECT_EQ(read(config_file()), saved_config);  // never torn
  const auto left = stray_files();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".app_config.json." + std::to_string(writer) + "-", 0), 0u) << left[0];

  // Beside it: files of a live writer (this process), of other names and of other forms.
  const std::string dead = std::to_string(writer);
  const std::string live = std::to_string(::getpid());
  const std::string hex = "0123456789abcdef";
  enum class Kind { file, link, folder, other_users_file };
  struct Case {
    std::string name;
    Kind kind;
    std::string swept_by;  // the file whose save removes it; empty: nothing does
  };
  std::vector<Case> cases = {
      {left[0], Kind::file, "app_config.json"},
      {".app_config.json." + dead + "-fedcba9876543210.tmp", Kind::file, "app_config.json"},
      {".contracts.json." + dead + "-" + hex + ".tmp", Kind::file, "contracts.json"},
      {".app_config.json." + live + "-" + hex + ".tmp", Kind::file, ""},  // a save still under way
      {".contracts.json." + live + "-" + hex + ".tmp", Kind::file, ""},
      {".app_config.json." + hex + ".tmp", Kind::file, ""},  // no writer named
      {".app_config.json." + dead + "-0123.tmp", Kind::file, ""},  // not our form
      {".app_config.json.0" + dead + "-" + hex + ".tmp", Kind::file, ""},
      {".other.json." + dead + "-" + hex + ".tmp", Kind::file, ""},  // not one of our files
      {"app_config.json." + dead + "-" + hex + ".tmp", Kind::file, ""},
      {".app_config.json." + dead + "-1111111111111111.tmp", Kind::link, ""},
      {".contracts.json." + dead + "-1111111111111111.tmp", Kind::folder, ""},
  };
  if (::geteuid() == 0) {  // a file of another user is made with chown
    cases.push_back({".app_config.json." + dead + "-2222222222222222.tmp", Kind::other_users_file, ""});
  }
  const fs::path linked = temp_.path() / "linked.json";  // what the link names stays too
  put(linked, "elsewhere");
  for (const auto& c : cases) {
    const fs::path at = app_folder() / c.name;
    if (c.kind == Kind::link) fs::create_symlink(linked, at);
    if (c.kind == Kind::folder) fs::create_directories(at);
    if ((c.kind == Kind::file || c.kind == Kind::other_users_file) && !fs::exists(at)) put(at, "{");
    if (c.kind == Kind::other_users_file) {
      ASSERT_EQ(::chown(at.c_str(), testing::NOBODY, testing::NOBODY), 0);
    }
  }
  auto check = [&](const std::string& stage, const std::vector<std::string>& saved_files) {
    for (const auto& c : cases) {
      const bool swept = std::find(saved_files.begin(), saved_files.end(), c.swept_by) != saved_files.end();
      EXPECT_EQ(fs::exists(fs::symlink_status(app_folder() / c.name)), !swept) << stage << ": " << c.name;
    }
    EXPECT_EQ(read(linked), "elsewhere") << stage;
  };

  EXPECT_EQ(load_config().headless, true);
  EXPECT_EQ(get_cached_contracts().size(), 1u);
  check("after loading", {});
  EXPECT_EQ(read(config_file()), saved_config);

  ASSERT_TRUE(save_config(AppConfig{true, true}).has_value());
  check("after saving the settings", {"app_config.json"});
  EXPECT_EQ(read(config_file()), "{\"remember\":true,\"headless\":true}");
  EXPECT_EQ(read(contracts_file()), saved_cache);

  save_contracts_cache({{"8", "eight"}});
  check("after saving the cache", {"app_config.json", "contracts.json"});
  EXPECT_EQ(read(contracts_file()), "[{\"value\":\"8\",\"name\":\"eight\"}]");
}

TEST(FileIo, Utf8Validation) {
  for (std::string good : {"", "abc", "ก", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"}) EXPECT_TRUE(is_valid_utf8(good)) << good;
  for (std::string bad : {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\xB8", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace morvane
