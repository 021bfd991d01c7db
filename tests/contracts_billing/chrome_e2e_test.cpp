// End to end with real Chromium against the portal fake: the contract fetch and the billing job.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "billing_generator/billing_job.hpp"
#include "browser/stop_flag.hpp"
#include "contracts/fetch_contracts.hpp"
#include "core/record_json.hpp"
#include "e2e_support.hpp"
#include "persistence/settings.hpp"
#include "support/portal_fake.hpp"
#include "support/recording_app.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

using testing::DataHome;
using testing::FAKE_PASSWORD;
using testing::FAKE_USER;
using testing::PortalFake;
using testing::RecordingApp;
using testing::TempDir;

// The fake's contract list: [[value, name], ...].
nlohmann::json pairs(const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [value, name] : entries) list.push_back(nlohmann::json::array({value, name}));
  return list;
}

class ChromeE2E : public ::testing::Test {
 protected:
  Runtime runtime{4};
  PortalFake fake;
  DataHome data;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  AppState state;

  // The stop flag as the fetch's command leaves it before the fetch: cleared, or set when a stop
  // was asked for since the command began; published either way.
  void publish_flag(bool stop = false) {
    state.stop_flag->store(stop);
    reset_stop_flag(state.stop_flag);
  }
  Result<std::vector<ContractOption>> fetch(std::string password = FAKE_PASSWORD) {
    publish_flag();
    return runtime.block_on(fetch_contracts(app, FAKE_USER, std::move(password), PortalSettings{fake.origin()}));
  }
  // The session id the fake gave the browser's signed-in session.
  std::string signed_in_session() {
    const auto sessions = fake.state()["sessions"];
    for (const auto& [sid, session] : sessions.items())
      if (session.value("signed_in", false)) return sid;
    return {};
  }
};

TEST_F(ChromeE2E, FetchContractsReadsDecodedTrimmedNamesAndCachesThem) {
  fake.configure({{"contracts", pairs({{"C001", "  บริษัท กรุงเทพประกันภัย จำกัด (มหาชน)\n\t"},
                                      {" V 2 ", "\u3000วิริยะ & <ไทย>\u00A0"},
                                      {"All", "not this"},
                                      {"c001", "ทิพย"}})}});
  auto list = fetch();
  ASSERT_TRUE(list.has_value()) << list.error();
  const std::vector<ContractOption> expected = {
      {"C001", "บริษัท กรุงเทพประกันภัย จำกัด (มหาชน)"}, {" V 2 ", "วิริยะ & <ไทย>"}, {"c001", "ทิพย"}};
  EXPECT_EQ(*list, expected);
  EXPECT_EQ(app->lines(), (std::vector<std::string>{"Fetching contracts...", "Logging in...", "Logged in",
                                                    "Found 3 contracts", "Found 3 contracts"}));
  EXPECT_EQ(testing::read_file(data.cache_file()), write_contract_list(expected));
  EXPECT_FALSE(is_stop_requested());

  // The program's own requests carried the signed-in session's cookie and nothing else of theirs.
  auto bypass = fake.records("bypass");
  ASSERT_FALSE(bypass.empty());
  const std::string sid = signed_in_session();
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(bypass.back()["cookie"], "ASP.NET_SessionId=" + sid);
  std::vector<std::string> names = bypass.back()["headers"];
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Cookie", "Host"}));
  EXPECT_TRUE(testing::chrome_children().empty());
}

TEST_F(ChromeE2E, FetchContractsWithNoOptionsCachesAnEmptyList) {
  fake.configure({{"contracts", nlohmann::json::array()}});
  auto list = fetch();
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(app->lines(), (std::vector<std::string>{"Fetching contracts...", "Logging in...", "Logged in",
                                                    "Found 0 contracts", "Found 0 contracts"}));
  EXPECT_EQ(testing::read_file(data.cache_file()), "[]");
}

TEST_F(ChromeE2E, FetchContractsFollowsTheBypassAnswerByItsRules) {
  struct Case {
    const char* what;
    nlohmann::json bypass;
    std::string error;  // empty: the fetch succeeds
  };
  const std::string origin = fake.origin();
  const std::string port = std::to_string(fake.port());
  // Another portal on the same host and another port: it answers the bypass page, which records
  // the cookie it was sent.
  PortalFake other_port;
  const std::string refused =
      "Billing page request failed: the portal redirected to an address outside " + origin +
      "; the session is not sent there";
  // An address without a scheme is not followed: the HTTP client refuses it with the text of
  // libcurl's URL parser.
  const std::string no_scheme = "Billing page request failed: invalid URL: Bad scheme";
  const Case cases[] = {
      {"200 with a location", {{"mode", "200"}}, ""},
      {"absolute location", {{"location", origin + "/BillingSurvey/frmBillingSurvey.aspx?abs=1"}}, ""},
      {"scheme in capitals", {{"location", "HTTP://127.0.0.1:" + port + "/BillingSurvey/frmBillingSurvey.aspx"}}, ""},
      // The client reads the percent-encoded host as 127.0.0.1: the portal itself.
      {"percent-encoded host",
       {{"location", "http://%31%32%37.0.0.1:" + port + "/BillingSurvey/frmBillingSurvey.aspx"}}, ""},
      {"another port on the same host",
       {{"location", other_port.origin() + "/BillingSurvey/bypassloginToBilling.aspx?moved=1"}},
       "Billing page request failed: the portal answered with a redirect (HTTP 302) instead of the billing page"},
      {"no location", {{"mode", "none"}}, "No redirect from bypassloginToBilling"},
      {"byte above 126", {{"location", "/BillingSurvey/frmBillingSurvey.aspx?n=\u00ff"}},
       "No redirect from bypassloginToBilling"},
      {"empty location", {{"location", ""}}, no_scheme},
      {"bare file name", {{"location", "frmBillingSurvey.aspx"}}, no_scheme},
      // The same server under another name is another host: the session cookie is not sent there.
      {"another host", {{"location", "http://localhost:" + port + "/BillingSurvey/frmBillingSurvey.aspx"}}, refused},
      {"the portal as a user name", {{"location", origin + "@localhost:" + port + "/BillingSurvey/frmBillingSurvey.aspx"}},
       refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.reset();
    other_port.reset();
    std::filesystem::remove(data.cache_file());
    app = std::make_shared<RecordingApp>();
    fake.configure({{"bypass", c.bypass}, {"contracts", pairs({{"K1", "หนึ่ง"}})}});
    auto list = fetch();
    if (c.error.empty()) {
      ASSERT_TRUE(list.has_value()) << list.error();
      EXPECT_EQ(*list, (std::vector<ContractOption>{{"K1", "หนึ่ง"}}));
      EXPECT_TRUE(std::filesystem::exists(data.cache_file()));
    } else {
      ASSERT_FALSE(list.has_value());
      EXPECT_EQ(list.error(), c.error);
      EXPECT_FALSE(std::filesystem::exists(data.cache_file()));
      EXPECT_EQ(app->lines(), (std::vector<std::string>{"Fetching contracts...", "Logging in...", "Logged in"}));
    }
    // Only the followed address on the other port was sent anything, with the signed-in cookie.
    auto elsewhere = other_port.records("bypass");
    if (c.bypass.value("location", "").starts_with(other_port.origin())) {
      ASSERT_EQ(elsewhere.size(), 1u);
      EXPECT_EQ(elsewhere[0]["query"], "moved=1");
      EXPECT_EQ(elsewhere[0]["cookie"], "ASP.NET_SessionId=" + signed_in_session());
    } else {
      EXPECT_TRUE(elsewhere.empty());
    }
    EXPECT_TRUE(testing::chrome_children().empty());
  }
}

// A billing answer that is not the page (a server error, a redirect, a missing page) fails the
// fetch and leaves the list of the last good fetch in the cache.
TEST_F(ChromeE2E, FetchContractsFailsOnAnAnswerThatIsNotTheBillingPage) {
  struct Case {
    const char* what;
    nlohmann::json config;
    std::string error;
  };
  const Case cases[] = {
      {"server error",
       {{"faults", {{"/BillingSurvey/frmBillingSurvey.aspx", {{"mode", "500"}, {"methods", {"GET"}}}}}}},
       "Billing page request failed: the portal answered HTTP 500 instead of the billing page"},
      {"redirect",  // the bypass page itself, which answers with a redirect
       {{"bypass", {{"location", "/BillingSurvey/bypassloginToBilling.aspx?again=1"}}}},
       "Billing page request failed: the portal answered with a redirect (HTTP 302) instead of the billing page"},
      {"missing page",
       {{"bypass", {{"location", "/BillingSurvey/gone.aspx"}}}},
       "Billing page request failed: the portal answered HTTP 404 instead of the billing page"},
  };
  const std::vector<ContractOption> good = {{"K1", "หนึ่ง"}, {"K2", "สอง"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.reset();
    app = std::make_shared<RecordingApp>();
    save_contracts_cache(good);
    const std::string cached = testing::read_file(data.cache_file());
    ASSERT_EQ(cached, write_contract_list(good));
    nlohmann::json config = c.config;
    config["contracts"] = pairs({{"K9", "never read"}});
    fake.configure(config);

    auto list = fetch();
    ASSERT_FALSE(list.has_value()) << write_contract_list(*list);
    EXPECT_EQ(list.error(), c.error);
    EXPECT_EQ(testing::read_file(data.cache_file()), cached);
    EXPECT_EQ(get_cached_contracts(), good);
    EXPECT_EQ(app->lines(), (std::vector<std::string>{"Fetching contracts...", "Logging in...", "Logged in"}));
    EXPECT_TRUE(testing::chrome_children().empty());
  }
}

// A stop the command kept (asked for since it began, while it waited for a gone page's jobs) ends
// the fetch at its first wait.
TEST_F(ChromeE2E, AStopKeptByTheCommandEndsTheFetchAtItsFirstWait) {
  publish_flag(true);
  auto list = runtime.block_on(fetch_contracts(app, FAKE_USER, FAKE_PASSWORD, PortalSettings{fake.origin()}));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "Stopped by user");
  EXPECT_TRUE(is_stop_requested());
  EXPECT_FALSE(std::filesystem::exists(data.cache_file()));
  EXPECT_TRUE(testing::chrome_children().empty());
}

TEST_F(ChromeE2E, StopWhileWaitingToLeaveTheLoginPageEndsTheFetch) {
  // Stopping during the wait for leaving the login page: the fetch ends at the next poll.
  publish_flag();
  auto job = boost::asio::co_spawn(runtime.executor(),
                                   fetch_contracts(app, FAKE_USER, "wrong", PortalSettings{fake.origin()}),
                                   boost::asio::use_future);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fake.records("login").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  state.stop_flag->store(true);
  auto list = job.get();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "Stopped by user");
  EXPECT_FALSE(std::filesystem::exists(data.cache_file()));
  EXPECT_TRUE(testing::chrome_children().empty());
}

class BillingJobE2E : public ChromeE2E {
 protected:
  TempDir out;
  BillingConfig config = [this] {
    BillingConfig c;
    c.username = FAKE_USER;
    c.password = FAKE_PASSWORD;
    c.contractValue = "C002";
    c.startDate = "01/10/2567";
    c.endDate = "31/10/2567";
    c.outputPath = (out / "billing.xlsx").string();
    c.headless = true;
    return c;
  }();
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);

  // As the job command does: the job's own flag is the one the page waits read.
  void SetUp() override { reset_stop_flag(stop); }

  std::future<Result<std::uint64_t>> start() {
    return boost::asio::co_spawn(runtime.executor(), run_billing_job(app, config, stop, PortalSettings{fake.origin()}),
                                 boost::asio::use_future);
  }
  // Waits until the fake has seen `count` billing posts.
  void await_posts(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (fake.records("billing_post").size() < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no billing post " << count;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void release() {
    auto settings = fake.state()["config"]["billing_report"];
    settings["release"] = true;
    fake.configure({{"billing_report", settings}});
  }
  std::vector<std::string> lines_from(const std::string& first) {
    auto lines = app->lines();
    auto at = std::find(lines.begin(), lines.end(), first);
    return {at, lines.end()};
  }
};

TEST_F(BillingJobE2E, ExportsSeveralPagesWithTheBrowserAlreadyClosed) {
  fake.configure({{"billing_report", {{"page_count", 3}, {"rows_per_page", 2}, {"hold_at_page", 1}}}});
  auto job = start();
  await_posts(1);
  // The first post is in flight: the browser is gone by now.
  EXPECT_TRUE(testing::chrome_children().empty());
  const std::string sid = signed_in_session();
  release();
  auto rows = job.get();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(*rows, 6u);

  auto lines = app->lines();
  auto announcement = std::find(lines.begin(), lines.end(),
                                "Starting billing generation: contract=C002, dates=01/10/2567 to 31/10/2567");
  ASSERT_NE(announcement, lines.end());
  EXPECT_EQ(*(announcement - 1), "Navigated to billing");
  EXPECT_EQ(std::vector<std::string>(announcement + 1, lines.end()),
            (std::vector<std::string>{"Fetching page 1...", "Page 1: 2 rows (total: 2)", "Fetching page 2...",
                                      "Page 2: 2 rows (total: 4)", "Fetching page 3...", "Page 3: 2 rows (total: 6)",
                                      "Fetching page 4...", "No more new data, stopping",
                                      "Exported 6 rows to " + config.outputPath}));
  auto posts = fake.records("billing_post");
  ASSERT_EQ(posts.size(), 4u);
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(posts[0]["cookie"], "ASP.NET_SessionId=" + sid + "; Listitem=PageIndex=0");
  EXPECT_EQ(posts[0]["fields"], nlohmann::json::parse(R"([["__EVENTTARGET","dgvServeyList"],
      ["__EVENTARGUMENT","Page$1"],["ddContractName","C002"],["wuStartDate$txtCalendar","01/10/2567"],
      ["wuEndDate$txtCalendar","31/10/2567"]])"));
  auto sheet = testing::workbook_rows(config.outputPath);
  ASSERT_EQ(sheet.size(), 7u);
  EXPECT_EQ(sheet[1][0], "SV001001");
  EXPECT_EQ(sheet[1][4], "กข 1001");
  EXPECT_EQ(sheet[6][0], "SV003002");
  EXPECT_TRUE(testing::chrome_children().empty());
}

TEST_F(BillingJobE2E, StopWhileAPageIsAwaitedExportsThatPageToo) {
  // Page 3 is held until the stop has been asked for: its request still completes, its rows count,
  // and the stop is seen before page 4.
  fake.configure({{"billing_report", {{"page_count", 4}, {"rows_per_page", 3}, {"hold_at_page", 3}}}});
  auto job = start();
  await_posts(3);
  stop->store(true);
  release();
  auto rows = job.get();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(*rows, 9u);
  auto tail = lines_from("Page 2: 3 rows (total: 6)");
  EXPECT_EQ(tail, (std::vector<std::string>{"Page 2: 3 rows (total: 6)", "Fetching page 3...",
                                            "Page 3: 3 rows (total: 9)", "Stopped by user",
                                            "Exported 9 rows to " + config.outputPath}));
  EXPECT_EQ(fake.records("billing_post").size(), 3u);
  EXPECT_EQ(testing::workbook_rows(config.outputPath).size(), 10u);
}

TEST_F(BillingJobE2E, FailingRequestWritesNoWorkbook) {
  fake.configure({{"billing_report", {{"page_count", 4}, {"fail_at_page", 2}}}});
  auto rows = start().get();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().rfind("HTTP request failed: ", 0), 0u) << rows.error();
  EXPECT_EQ(app->lines().back(), "Fetching page 2...");
  EXPECT_FALSE(std::filesystem::exists(config.outputPath));
  EXPECT_TRUE(testing::chrome_children().empty());
}

// An output path the workbook could never be saved at fails the job at the save, after the
// portal was read, and is left as it is: nothing is written before the export.
TEST_F(BillingJobE2E, OutputPathThatCannotBeSavedFailsAtTheSave) {
  const auto pipe = out / "pipe.xlsx";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const auto dangling = out / "dangling.xlsx";
  std::filesystem::create_symlink(out / "gone.xlsx", dangling);
  std::ofstream(out / "plain.txt") << "kept";
  const std::pair<std::string, std::string> cases[] = {
      {pipe.string(), "Failed to save Excel: the path is a named pipe, not a regular file"},
      {dangling.string(), "Failed to save Excel: the path is a symbolic link to nothing"},
      {(out / "billing.xlsx").string() + std::string("\0.txt", 5),
       "Failed to save Excel: the path holds a NUL character"},
      {(out / "no such folder" / "billing.xlsx").string(), "Failed to save Excel: No such file or directory"},
      {(out / "plain.txt" / "billing.xlsx").string(), "Failed to save Excel: Not a directory"},
      {"", "Failed to save Excel: no path was given"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(error);
    fake.reset();
    fake.configure({{"billing_report", {{"page_count", 1}, {"rows_per_page", 2}}}});
    app = std::make_shared<RecordingApp>();
    config.outputPath = path;
    auto rows = start().get();
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), error);
    // The whole report was read first; the last line is the one that ended the page loop.
    EXPECT_EQ(fake.records("billing_post").size(), 2u);
    EXPECT_EQ(lines_from("Fetching page 1..."),
              (std::vector<std::string>{"Fetching page 1...", "Page 1: 2 rows (total: 2)", "Fetching page 2...",
                                        "No more new data, stopping"}));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_FALSE(std::filesystem::exists(out / "gone.xlsx"));
  EXPECT_FALSE(std::filesystem::exists(out / "billing.xlsx"));
  EXPECT_FALSE(std::filesystem::exists(out / "no such folder"));
  EXPECT_EQ(testing::read_file(out / "plain.txt"), "kept");
  // Nothing was made beside the targets either.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.xlsx", "pipe.xlsx", "plain.txt"}));
  EXPECT_TRUE(testing::chrome_children().empty());
}

TEST_F(BillingJobE2E, UnknownContractEndsBeforeAnyRequestWithTheBrowserClosed) {
  config.contractValue = "NO-SUCH";
  auto rows = start().get();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), "Contract value 'NO-SUCH' not found in dropdown");
  EXPECT_TRUE(fake.records("billing_post").empty());
  EXPECT_FALSE(std::filesystem::exists(config.outputPath));
  EXPECT_TRUE(testing::chrome_children().empty());
}

}  // namespace
}  // namespace morvane
