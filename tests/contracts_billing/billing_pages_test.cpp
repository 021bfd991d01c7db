// The billing job's page loop and export against the portal fake, with a session id in hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "billing_generator/billing_job.hpp"
#include "core/end_scope.hpp"
#include "core/shutdown.hpp"
#include "http/client.hpp"
#include "e2e_support.hpp"
#include "support/portal_fake.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

using testing::PortalFake;
using testing::RecordingApp;
using testing::TempDir;

std::string pad3(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", n);
  return text;
}

// What the fake's generated row (page p, row r) reads as.
BillingRow generated(int p, int r) {
  std::string tag = std::to_string(p) + "-" + std::to_string(r);
  return {"SV" + pad3(p) + pad3(r), "N-" + tag, "CL-" + tag, "POL " + tag, "กข " + std::to_string(p) + pad3(r),
          "01/10/2567", std::to_string(p) + "," + pad3(r) + ".50", "", "รวม " + tag};
}

std::vector<std::string> as_texts(const BillingRow& row) { return {row.begin(), row.end()}; }

class BillingPages : public ::testing::Test {
 protected:
  Runtime runtime{2};
  PortalFake fake;
  TempDir dir;
  RecordingApp app;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  BillingConfig config = [this] {
    BillingConfig c;
    c.contractValue = "C'02 ไทย";
    c.startDate = "01/10/2567";
    c.endDate = "31/10/2567";
    c.outputPath = (dir / "billing.xlsx").string();
    return c;
  }();

  Result<std::uint64_t> run(const std::string& session = "sid-1") {
    return runtime.block_on(run_billing_pages(app, config, stop, PortalSettings{fake.origin()}, session));
  }
  std::vector<std::vector<std::string>> expected_sheet(const std::vector<BillingRow>& rows) {
    std::vector<std::vector<std::string>> sheet{{BILLING_HEADERS.begin(), BILLING_HEADERS.end()}};
    for (const auto& row : rows) sheet.push_back(as_texts(row));
    // Cells of empty text are not stored; the reader then shows the row shorter or with "".
    for (auto& row : sheet)
      while (!row.empty() && row.back().empty()) row.pop_back();
    return sheet;
  }
  // The clerk's earlier file at the output path, which an ended export must leave as it is.
  static constexpr std::string_view EARLIER = "the clerk's earlier workbook";
  void put_earlier_file() {
    std::ofstream existing(config.outputPath, std::ios::binary | std::ios::trunc);
    existing << EARLIER;
  }
  std::string output_file() {
    std::ifstream in(config.outputPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::vector<std::string>> sheet() {
    auto rows = testing::workbook_rows(config.outputPath);
    for (auto& row : rows)
      while (!row.empty() && row.back().empty()) row.pop_back();
    return rows;
  }
};

TEST_F(BillingPages, CollectsPagesUntilThePortalRepeatsItsLastPage) {
  fake.configure({{"billing_report", {{"page_count", 3}, {"rows_per_page", 4}}}});
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, 12u);

  std::vector<std::string> lines = {"Starting billing generation: contract=C'02 ไทย, dates=01/10/2567 to 31/10/2567"};
  for (int p = 1; p <= 3; ++p) {
    lines.push_back("Fetching page " + std::to_string(p) + "...");
    lines.push_back("Page " + std::to_string(p) + ": 4 rows (total: " + std::to_string(4 * p) + ")");
  }
  lines.push_back("Fetching page 4...");
  lines.push_back("No more new data, stopping");
  lines.push_back("Exported 12 rows to " + config.outputPath);
  EXPECT_EQ(app.lines(), lines);

  std::vector<BillingRow> rows;
  for (int p = 1; p <= 3; ++p)
    for (int r = 1; r <= 4; ++r) rows.push_back(generated(p, r));
  EXPECT_EQ(sheet(), expected_sheet(rows));

  auto posts = fake.records("billing_post");
  ASSERT_EQ(posts.size(), 4u);
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(posts[i]["body"], "__EVENTTARGET=dgvServeyList&__EVENTARGUMENT=Page%24" + n +
                                    "&ddContractName=C%2702+%E0%B9%84%E0%B8%97%E0%B8%A2"
                                    "&wuStartDate%24txtCalendar=01%2F10%2F2567&wuEndDate%24txtCalendar=31%2F10%2F2567");
    EXPECT_EQ(posts[i]["cookie"], "ASP.NET_SessionId=sid-1; Listitem=PageIndex=0");
    EXPECT_EQ(posts[i]["content_type"], "application/x-www-form-urlencoded");
  }
}

TEST_F(BillingPages, StopsOnAPageWithoutRowsAndComparesOnlyFirstRows) {
  // Page 2 starts with a new row but repeats page 1's second row: all of it is taken.
  auto row = [](int p, int r) {
    nlohmann::json cells = nlohmann::json::array();
    for (int i = 0; i < 21; ++i) cells.push_back("x");
    cells[5] = "SV" + std::to_string(p) + "-" + std::to_string(r);
    return cells;
  };
  nlohmann::json pages = {{row(1, 1), row(1, 2)}, {row(2, 1), row(1, 2)}, nlohmann::json::array()};
  fake.configure({{"billing_report", {{"pages", pages}}}});
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, 4u);
  auto lines = app.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Fetching page 3...");
  EXPECT_EQ(lines[lines.size() - 2], "Page 3: no data rows, stopping");
  EXPECT_EQ(lines.back(), "Exported 4 rows to " + config.outputPath);
  auto rows = sheet();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3][0], "SV2-1");
  EXPECT_EQ(rows[4][0], "SV1-2");
}

TEST_F(BillingPages, FirstPageWithoutRowsExportsTheHeaderAlone) {
  fake.configure({{"billing_report", {{"pages", nlohmann::json::array()}}}});
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, 0u);
  EXPECT_EQ(app.lines(), (std::vector<std::string>{
                             "Starting billing generation: contract=C'02 ไทย, dates=01/10/2567 to 31/10/2567",
                             "Fetching page 1...", "Page 1: no data rows, stopping",
                             "Exported 0 rows to " + config.outputPath}));
  EXPECT_EQ(sheet(), expected_sheet({}));
}

TEST_F(BillingPages, StopBeforeTheLoopSendsNoRequest) {
  stop->store(true);
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, 0u);
  EXPECT_EQ(app.lines()[1], "Stopped by user");
  EXPECT_TRUE(fake.records("billing_post").empty());
  EXPECT_EQ(sheet(), expected_sheet({}));
}

// The job as a command task runs it: the runtime's shutdown waits for it to end.
Task<Result<std::uint64_t>> tracked_pages(AppHandle& app, BillingConfig config, StopFlag stop, PortalSettings portal,
                                          ShutdownSignal::Ticket) {
  co_return co_await run_billing_pages(app, std::move(config), std::move(stop), std::move(portal), "sid-2");
}

// A user's stop lets the page request in flight finish and counts its page; only the
// application's shutdown or the end of the page that started the job (each of which sets the stop
// flag too) cuts the request short, and then nothing is exported: the file at the output path
// stays as it was.
TEST_F(BillingPages, AStopWaitsForThePageInFlightAndOnlyAShutdownOrAGonePageEndsIt) {
  enum class End { None, Shutdown, PageGone };
  struct Case {
    const char* name;
    bool stop;
    End end;
    std::string error;  // when the job is ended
  };
  const Case cases[] = {
      {"stop", true, End::None, ""},
      {"shutdown", false, End::Shutdown, "HTTP request failed: request cancelled: the application is closing"},
      {"shutdown with the stop flag set too", true, End::Shutdown,
       "HTTP request failed: request cancelled: the application is closing"},
      {"page gone", false, End::PageGone,
       "HTTP request failed: request cancelled: the page that started the job is gone"},
      {"page gone after a stop", true, End::PageGone,
       "HTTP request failed: request cancelled: the page that started the job is gone"},
  };
  const nlohmann::json held = {{"page_count", 5}, {"rows_per_page", 2}, {"hold_at_page", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    put_earlier_file();
    fake.configure({{"billing_report", held}});
    RecordingApp fresh;
    AppState state;
    Runtime own(2);
    // The job runs as the job command runs it: counted in the roll, with an end of its own.
    auto ending = std::make_shared<EndSignal>(shutdown_signal(own.executor()).ending());
    ASSERT_EQ(state.jobs.try_begin(*state.stop_flag, state.jobs.command_start(), ending), JobRoll::Admission::begun);
    auto job = boost::asio::co_spawn(with_end_signal(own.executor(), ending),
                                     tracked_pages(fresh, config, state.stop_flag, PortalSettings{fake.origin()},
                                                   shutdown_signal(own.executor()).track()),
                                     boost::asio::use_future);
    // The fake holds its answer to page 2 (recorded on arrival) until it is let go.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fake.records("billing_post").size() < 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the job never asked for page 2";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (c.stop) state.jobs.request_stop(*state.stop_flag);
    if (c.end == End::Shutdown) own.shut_down();
    if (c.end == End::PageGone) {
      ASSERT_TRUE(state.jobs.end_all(*state.stop_flag));
      // Ended while the portal still holds page 2: the job does not wait for it (a generous
      // bound for a hang).
      ASSERT_EQ(job.wait_for(std::chrono::seconds(45)), std::future_status::ready);
    }
    auto released = held;
    released["release"] = true;
    fake.configure({{"billing_report", released}});
    ASSERT_EQ(job.wait_for(std::chrono::seconds(45)), std::future_status::ready);  // a hang guard
    auto result = job.get();
    state.jobs.end(ending);
    auto lines = fresh.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(fake.records("billing_post").size(), 2u);

    if (c.end == End::None) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, 4u);
      EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
                (std::vector<std::string>{"Fetching page 2...", "Page 2: 2 rows (total: 4)", "Stopped by user",
                                          "Exported 4 rows to " + config.outputPath}));
      EXPECT_EQ(sheet(), expected_sheet({generated(1, 1), generated(1, 2), generated(2, 1), generated(2, 2)}));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(lines.back(), "Fetching page 2...");
      EXPECT_EQ(output_file(), EARLIER);
    }
  }
}

// The application's end, or the end of the page that started the job, sets the job's stop flag as
// the stop button does; seen between pages it must not export: nobody is left to see the workbook,
// and the file at the path stays as it was.
TEST_F(BillingPages, AShutdownOrAGonePageBetweenPagesExportsNothing) {
  struct Case {
    const char* name;
    bool shut_down;  // else the page is gone
    std::string error;
  };
  const Case cases[] = {
      {"shutdown", true, "the application is closing; no workbook was written"},
      {"page gone", false, "the page that started the job is gone; no workbook was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    put_earlier_file();
    fake.configure({{"billing_report", {{"page_count", 5}, {"rows_per_page", 2}}}});
    RecordingApp fresh;
    AppState state;
    Runtime own(2);
    auto ending = std::make_shared<EndSignal>(shutdown_signal(own.executor()).ending());
    ASSERT_EQ(state.jobs.try_begin(*state.stop_flag, state.jobs.command_start(), ending), JobRoll::Admission::begun);
    if (c.shut_down) {
      state.stop_flag->store(true);
      shutdown_signal(own.executor()).request();
    } else {
      ASSERT_TRUE(state.jobs.end_all(*state.stop_flag));
    }
    EXPECT_TRUE(state.stop_flag->load());
    auto result = boost::asio::co_spawn(with_end_signal(own.executor(), ending),
                                        run_billing_pages(fresh, config, state.stop_flag, PortalSettings{fake.origin()},
                                                          "sid"),
                                        boost::asio::use_future)
                      .get();
    state.jobs.end(ending);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(fake.records("billing_post").empty());
    for (const auto& line : fresh.lines()) EXPECT_NE(line.rfind("Exported", 0), 0u) << line;
    EXPECT_EQ(output_file(), EARLIER);
  }
}

// An application handle that records the job's lines and, when the job sends one of the lines
// it was given, runs that line's action on the job's own thread before the job goes on: a stop or
// an end that lands at that very point.
class ActingAtLines final : public AppHandle {
 public:
  using Actions = std::vector<std::pair<std::string, std::function<void()>>>;
  explicit ActingAtLines(Actions actions) : actions_(std::move(actions)) {}
  bool emit(std::string_view event, const nlohmann::json& payload) override {
    recorded_.emit(event, payload);
    for (const auto& [line, action] : actions_)
      if (event == "log" && payload == line) action();
    return true;
  }
  std::vector<std::string> lines() const { return recorded_.lines(); }

 private:
  RecordingApp recorded_;
  Actions actions_;
};

// An end of the job (its page gone, or the application closing) that lands after the last page
// has been read, or between the job's look at the stop flag and its look at its end, still writes
// nothing: the file at the output path stays as it was. The stop button alone still exports.
TEST_F(BillingPages, AnEndThatLandsLateInTheLoopStillWritesNothing) {
  enum class End { PageGone, Shutdown, StopOnly };
  struct Case {
    const char* name;
    bool stop_after_page_1;  // the stop button, pressed once page 1 is in
    std::string trigger;     // the line at which the end lands
    End end;
  };
  const std::string empty_page_3 = "Page 3: no data rows, stopping";
  const std::string repeated_page_3 = "No more new data, stopping";  // past its last page the portal repeats it
  const Case cases[] = {
      {"page gone while an empty last page is read", false, empty_page_3, End::PageGone},
      {"shutdown while an empty last page is read", false, empty_page_3, End::Shutdown},
      {"page gone while a repeated last page is read", false, repeated_page_3, End::PageGone},
      {"page gone after the stop flag was seen", true, "Stopped by user", End::PageGone},
      {"shutdown after the stop flag was seen", true, "Stopped by user", End::Shutdown},
      {"the stop button alone", true, "Stopped by user", End::StopOnly},
  };
  // Two pages of generated rows, then (for the empty-page rows) a third page without any.
  auto pages = nlohmann::json::array();
  for (int p = 1; p <= 2; ++p) {
    auto page = nlohmann::json::array();
    for (int r = 1; r <= 2; ++r) {
      auto row = nlohmann::json::array();
      for (int cell = 0; cell < 21; ++cell) row.push_back("p" + std::to_string(p) + "r" + std::to_string(r) + "c" + std::to_string(cell));
      page.push_back(row);
    }
    pages.push_back(page);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    put_earlier_file();
    auto report_pages = pages;
    if (c.trigger == empty_page_3) report_pages.push_back(nlohmann::json::array());
    fake.configure({{"billing_report", {{"pages", report_pages}}}});
    AppState state;
    Runtime own(2);
    auto ending = std::make_shared<EndSignal>(shutdown_signal(own.executor()).ending());
    ASSERT_EQ(state.jobs.try_begin(*state.stop_flag, state.jobs.command_start(), ending), JobRoll::Admission::begun);
    auto registration = shutdown_signal(own.executor()).on_shutdown([&] { state.stop_flag->store(true); });
    ActingAtLines::Actions actions = {{c.trigger, [&] {
                                         if (c.end == End::PageGone) EXPECT_TRUE(state.jobs.end_all(*state.stop_flag));
                                         if (c.end == End::Shutdown) shutdown_signal(own.executor()).request();
                                       }}};
    // The stop button, pressed once page 1 is in: seen at the top of page 2.
    if (c.stop_after_page_1)
      actions.emplace_back("Page 1: 2 rows (total: 2)", [&] { state.jobs.request_stop(*state.stop_flag); });
    ActingAtLines app(std::move(actions));
    StopFlag flag = state.stop_flag;
    auto job = boost::asio::co_spawn(with_end_signal(own.executor(), ending),
                                     run_billing_pages(app, config, flag, PortalSettings{fake.origin()}, "sid"),
                                     boost::asio::use_future);
    ASSERT_EQ(job.wait_for(std::chrono::seconds(45)), std::future_status::ready);  // a hang guard
    auto result = job.get();
    state.jobs.end(ending);
    const auto lines = app.lines();
    ASSERT_NE(std::find(lines.begin(), lines.end(), c.trigger), lines.end());
    const std::string kept = output_file();
    if (c.end == End::StopOnly) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_NE(kept, EARLIER);
      EXPECT_EQ(lines.back().rfind("Exported ", 0), 0u) << lines.back();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), billing_ended(c.end == End::PageGone ? PAGE_GONE : APPLICATION_CLOSING));
    EXPECT_EQ(kept, EARLIER);
    for (const auto& line : lines) EXPECT_NE(line.rfind("Exported", 0), 0u) << line;
  }
}

TEST_F(BillingPages, FailedRequestOrBodyWritesNoWorkbook) {
  struct Case {
    const char* setting;
    std::string prefix;
  };
  const Case cases[] = {{"fail_at_page", "HTTP request failed: "}, {"truncate_at_page", "Read response failed: "}};
  for (const auto& c : cases) {
    fake.reset();
    RecordingApp fresh;
    fake.configure({{"billing_report", {{"page_count", 5}, {c.setting, 3}}}});
    auto result = runtime.block_on(run_billing_pages(fresh, config, stop, PortalSettings{fake.origin()}, "s"));
    ASSERT_FALSE(result.has_value()) << c.setting;
    EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), c.prefix.size());
    EXPECT_EQ(fresh.lines().back(), "Fetching page 3...");
    EXPECT_FALSE(std::filesystem::exists(config.outputPath)) << c.setting;
  }
}

// At most a hundred pages are asked for and what they brought is always exported. When the last
// of them still brought new rows the list may go on: one line says so before the export line.
TEST_F(BillingPages, AHundredPagesAtMostAreReadAndExported) {
  const std::string limit_line =
      "Page limit reached (100 pages): the list may continue; run a narrower date range for the rest";
  struct Case {
    int pages;
    int exported;
    bool cut;
    std::vector<std::string> tail;  // the last lines before "Exported"
  };
  const std::vector<std::string> cut_tail = {"Fetching page 100...", "Page 100: 1 rows (total: 100)", limit_line};
  const std::vector<Case> cases = {
      {99, 99, false, {"Page 99: 1 rows (total: 99)", "Fetching page 100...", "No more new data, stopping"}},
      {100, 100, true, cut_tail},
      {101, 100, true, cut_tail},
      {150, 100, true, cut_tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages);
    fake.reset();
    fake.configure({{"billing_report", {{"page_count", c.pages}, {"rows_per_page", 1}}}});
    RecordingApp fresh;
    auto result = runtime.block_on(run_billing_pages(fresh, config, stop, PortalSettings{fake.origin()}, "s"));

    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, static_cast<std::uint64_t>(c.exported));
    EXPECT_EQ(fake.records("billing_post").size(), 100u);
    auto expected_tail = c.tail;
    expected_tail.push_back("Exported " + std::to_string(c.exported) + " rows to " + config.outputPath);
    const auto lines = fresh.lines();
    ASSERT_GE(lines.size(), expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(expected_tail.size()), lines.end()),
              expected_tail);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), limit_line), c.cut ? 1 : 0);
    std::vector<BillingRow> rows;
    for (int p = 1; p <= c.exported; ++p) rows.push_back(generated(p, 1));
    EXPECT_EQ(sheet(), expected_sheet(rows));
  }
}

TEST_F(BillingPages, UnwritableOutputIsTheWorkbooksError) {
  fake.configure({{"billing_report", {{"page_count", 1}}}});
  config.outputPath = (dir / "missing" / "billing.xlsx").string();
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("Failed to save Excel: ", 0), 0u) << result.error();
  EXPECT_NE(app.lines().back().rfind("Exported", 0), 0u);
}

}  // namespace
}  // namespace morvane
