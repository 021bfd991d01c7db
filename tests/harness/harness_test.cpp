// The harness contract: morvane-harness [--portal-origin URL] COMMAND [JSON-ARGS].
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "harness/child_process.hpp"
#include "support/temp_dir.hpp"

namespace morvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One harness run: its output lines and its exit status, -1 when it did not exit in time.
struct Outcome {
  std::vector<std::string> lines;
  int status = -1;
};

// gtest builds a new fixture for each test, so each test gets its own empty data folder.
class HarnessTest : public ::testing::Test {
 protected:
  TempDir data;
  std::string harness = binary_dir() + "/src/app/morvane-harness";

  // Only XDG_DATA_HOME is set; the rest of the environment is inherited, since setenv in the child
  // changes the environment that execv passes on.
  std::map<std::string, std::string> env() const { return {{"XDG_DATA_HOME", data.path().string()}}; }

  Outcome run(std::vector<std::string> args) {
    // The harness path is both the program execv runs and its argv[0].
    args.insert(args.begin(), harness);
    ChildProcess child(args, env());
    // The harness gets no input: its standard input is at end from the start.
    child.close_input();
    Outcome result;
    // All output is read before waiting, so a child that writes more than a pipe holds is never
    // blocked while the test waits for it to exit.
    result.lines = child.rest(120s);
    result.status = child.wait(30s).value_or(-1);
    return result;
  }
};

TEST_F(HarnessTest, UsageErrorsExitWithTwoAndPrintNothing) {
  // A missing command, an option without its value, an option without a command, arguments that
  // are not a JSON object, a second argument and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--portal-origin"},
      {"--portal-origin", "http://127.0.0.1:1"},
      {"load_config", "not json"},
      {"load_config", "[1,2]"},
      {"load_config", "\"text\""},
      {"load_config", "{}", "extra"},
      {"--bogus", "load_config"},
  };
  for (const auto& args : cases) {
    auto result = run(args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
    // The message, and with it front(), is built only when the check fails, that is when there is
    // at least one line.
    EXPECT_TRUE(result.lines.empty()) << ::testing::PrintToString(args) << ": " << result.lines.front();
  }
}

TEST_F(HarnessTest, RepliesRefusalsAndUnknownNamesEachEndWithOneFinalLine) {
  struct Case {
    std::vector<std::string> args;
    std::string final_line;
    int status;
  };
  // Command names match exactly, so a capital letter or a trailing space makes them unknown; a
  // reply exits with 0, a refusal or an unknown name with 1, and load_config ignores the members
  // of its argument.
  const std::vector<Case> cases = {
      {{"load_config"}, R"(ok {"remember":true,"headless":false})", 0},
      {{"load_config", R"({"ignored":1})"}, R"(ok {"remember":true,"headless":false})", 0},
      {{"stop_upload"}, "ok null", 0},
      {{"Load_config"}, R"(err "Command Load_config not found")", 1},
      {{"load_config "}, R"(err "Command load_config  not found")", 1},
      {{"plugin:dialog|open", R"({"options":{}})"}, R"(err "Command plugin:dialog|open not found")", 1},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    ASSERT_EQ(result.lines.size(), 1u) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.lines[0], c.final_line);
    EXPECT_EQ(result.status, c.status) << c.final_line;
  }
}

TEST_F(HarnessTest, StartUploadWithoutConfigIsRefusedNamingKeyAndCommand) {
  auto result = run({"start_upload", R"({"conf":{}})"});
  ASSERT_EQ(result.lines.size(), 1u);
  // The text after "err " is a JSON string, so it is parsed to get the plain message.
  ASSERT_EQ(result.lines[0].rfind("err ", 0), 0u) << result.lines[0];
  auto error = json::parse(result.lines[0].substr(4)).get<std::string>();
  EXPECT_NE(error.find("`config`"), std::string::npos) << error;
  EXPECT_NE(error.find("start_upload"), std::string::npos) << error;
  EXPECT_EQ(result.status, 1);
}

TEST_F(HarnessTest, DataFolderFollowsXdgDataHome) {
  // The save and the load run as two processes, so the load can find the pair only through the
  // file written under XDG_DATA_HOME.
  auto saved = run({"save_config", R"({"config":{"remember":false,"headless":true}})"});
  ASSERT_EQ(saved.lines, std::vector<std::string>{"ok null"});
  EXPECT_EQ(saved.status, 0);
  auto file = data.path() / "io.quenlow.morvane" / "app_config.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The file holds compact JSON with the members in the order they were given.
  EXPECT_EQ(text, R"({"remember":false,"headless":true})");
  auto loaded = run({"load_config"});
  EXPECT_EQ(loaded.lines, std::vector<std::string>{R"(ok {"remember":false,"headless":true})"});
}

TEST_F(HarnessTest, ValidateExcelOnAMissingFileAnswersTheWorkbookError) {
  // The path lies in the test's own empty folder, so the file cannot exist.
  auto result = run({"validate_excel", json{{"path", (data.path() / "none.xlsx").string()}}.dump()});
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0].rfind("err \"ไม่สามารถเปิดไฟล์ Excel: ", 0), 0u) << result.lines[0];
  EXPECT_EQ(result.status, 1);
}

// Once the argument is decoded, a job command answers a TaskResult, also when its job fails
// before it launches a browser.
TEST_F(HarnessTest, JobCommandsAnswerATaskResultWithTheJobsError) {
  // The workbook path does not exist, so each job fails on it before it reaches the portal origin
  // given.
  const auto missing = (data.path() / "missing.xlsx").string();
  const std::vector<std::pair<std::string, json>> cases = {
      {"start_upload", {{"username", "u"}, {"password", "p"}, {"date", "01/01/2568"}, {"taxInvoice", "T"},
                        {"excelPath", missing}, {"imagePaths", {"/a.png"}}, {"contractValue", "2"}, {"headless", true}}},
      {"start_remove", {{"username", "u"}, {"password", "p"}, {"excelPath", missing}, {"contractValue", "2"},
                        {"headless", true}}},
  };
  for (const auto& [command, config] : cases) {
    auto result = run({"--portal-origin", "http://127.0.0.1:9", command, json{{"config", config}}.dump()});
    ASSERT_EQ(result.lines.size(), 1u) << command << ": " << ::testing::PrintToString(result.lines);
    // A failed job is still a reply: the line starts with "ok " and the harness exits with 0.
    ASSERT_EQ(result.lines[0].rfind("ok ", 0), 0u) << result.lines[0];
    auto reply = json::parse(result.lines[0].substr(3));
    EXPECT_EQ(reply["success"], false) << reply;
    EXPECT_EQ(reply["count"], 0);
    ASSERT_TRUE(reply["error"].is_string()) << reply;
    EXPECT_NE(reply["error"].get<std::string>().find("No such file"), std::string::npos) << reply;
    // The members are written in declaration order.
    EXPECT_EQ(result.lines[0].rfind(R"(ok {"success":false,"count":0,"error":)", 0), 0u) << result.lines[0];
    EXPECT_EQ(result.status, 0);
  }
}

// A portal whose login page never shows the login form: the fetch waits until it is stopped.
TEST_F(HarnessTest, LogLinesComeFirstAndAStopLineOnStandardInputStopsTheRunningCommand) {
  // Every path answers the same page, one without a login form.
  httplib::Server portal;
  portal.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>maintenance</body></html>", "text/html");
  });
  // The system picks a free port; listening runs on its own thread, and the loop below waits until
  // the server accepts before the harness starts.
  int port = portal.bind_to_any_port("127.0.0.1");
  std::thread server([&] { portal.listen_after_bind(); });
  while (!portal.is_running()) std::this_thread::sleep_for(10ms);

  // Standard input stays open here, because the stop line is written to it later.
  ChildProcess child({harness, "--portal-origin", "http://127.0.0.1:" + std::to_string(port), "fetch_contracts",
                      R"({"username":"u","password":"p","extra":true})"},
                     env());
  auto first = child.read_line(60s);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(*first, R"(log "Fetching contracts...")");
  // Sent only after the first log line, so the command is known to be running when it is stopped.
  child.write_line("stop");
  std::vector<std::string> logs;
  // Lines before the final error are collected so the loop below can check that each is a log
  // line.
  auto final_line = child.read_until("err ", 120s, &logs);
  ASSERT_TRUE(final_line.has_value()) << ::testing::PrintToString(logs);
  EXPECT_EQ(*final_line, R"(err "Stopped by user")");
  for (const auto& line : logs) EXPECT_EQ(line.rfind("log ", 0), 0u) << line;
  // Nothing follows the final line, and the stopped command exits with 1.
  EXPECT_TRUE(child.rest(30s).empty());
  EXPECT_EQ(child.wait(30s), 1);
  // stop ends listen_after_bind, so join can return.
  portal.stop();
  server.join();
}

}  // namespace
}  // namespace morvane::testing
