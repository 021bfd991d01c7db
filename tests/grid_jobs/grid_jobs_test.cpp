// The upload and removal jobs end to end: real headless Chromium against the portal fake, real
// workbooks and image files; the fake's records show what the portal received.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "browser/stop_flag.hpp"
#include "grid_jobs/grid_fixture.hpp"
#include "remover/remove_job.hpp"
#include "support/portal_fake.hpp"
#include "support/temp_dir.hpp"
#include "uploader/upload_job.hpp"
#include "workbook/survey_numbers.hpp"

namespace morvane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::PortalFake;
using testing::TempDir;
using testing::TriggerApp;

// Both job configs use this as the contract value. AContractNotInTheDropdownFailsTheRemoval
// overwrites it with a value the portal cannot match.
const char* const CONTRACT = "C002";

// Runs the upload and removal jobs end to end. One runtime and one portal fake are shared by the
// whole suite. Each test gets a fresh log-recording app handle, stop flag and temporary directory,
// and resets the fake.
class GridJobsTest : public ::testing::Test {
 protected:
  // Created once for the suite, before any SetUp runs. Every test's upload() and remove() block on
  // this one runtime, and every test configures this one fake.
  static void SetUpTestSuite() {
    runtime_ = new Runtime();
    fake_ = new PortalFake();
  }
  static void TearDownTestSuite() {
    delete fake_;
    delete runtime_;
  }
  // Called by gtest before each test, and called again by hand inside the case loop of
  // APagerThatShowsAnotherPageEndsTheRemovalWithAnError. It must clear the fake's records and
  // settings and replace the log and stop flag, or one case would see the previous case's state.
  void SetUp() override {
    fake_->reset();
    // These settings follow reset(), so a test's own configure() calls add to them rather than
    // being wiped.
    fake_->configure({{"enter_delay_ms", 0}, {"widget_delay_ms", 0}});  // the login is not under test here
    app_ = std::make_shared<TriggerApp>();
    // A new atomic for each test. The same pointer goes to the job and into the on_line hooks,
    // which set it to true to stop the job at a chosen log line.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    reset_stop_flag(stop_);  // what the job command does before it starts a job
  }

  // Each call writes to the same surveys.xlsx in this test's directory. A later call replaces the
  // earlier workbook, so use a path before writing the next one.
  std::string workbook(const std::vector<std::string>& numbers) {
    auto path = dir_ / "surveys.xlsx";
    testing::write_survey_workbook(path, numbers);
    return path.string();
  }
  // The credentials are read from the fake's own state, so they always match what the fake
  // accepts. DATE, INVOICE and CONTRACT are filled in the field order UploadConfig declares.
  UploadConfig upload_config(const std::string& excel, std::vector<std::string> images) {
    auto portal = fake_->state()["config"];
    return UploadConfig{portal["username"], portal["password"], DATE, INVOICE, excel, std::move(images), CONTRACT, true};
  }
  RemoveConfig remove_config(const std::string& excel) {
    auto portal = fake_->state()["config"];
    return RemoveConfig{portal["username"], portal["password"], excel, CONTRACT, true};
  }
  // Blocks the test thread until the job's task completes on the shared runtime. The result is
  // either the list of surveys the job reports, in order, or the job's error string.
  Result<std::vector<std::string>> upload(UploadConfig config) {
    return runtime_->block_on(run_upload_job(app_, std::move(config), stop_, PortalSettings{fake_->origin()}));
  }
  Result<std::vector<std::string>> remove(RemoveConfig config) {
    return runtime_->block_on(run_remove_job(app_, std::move(config), stop_, PortalSettings{fake_->origin()}));
  }
  // The job's own lines: those of login and the billing page left out.
  std::vector<std::string> job_lines() const {
    // Tests that must see the login lines, such as the contract and bad-path cases, read
    // app_->lines() directly instead.
    std::vector<std::string> out;
    for (const auto& line : app_->lines())
      if (line != "Logging in..." && line != "Logged in" && line != "Navigated to billing") out.push_back(line);
    return out;
  }
  std::vector<std::string> surveys_of(const std::string& kind) const {
    // Gives the "survey" field of each record of one kind (grid_upload, grid_delete, grid_editor)
    // in the order the fake stored them.
    std::vector<std::string> out;
    for (const auto& record : fake_->records(kind)) out.push_back(record["survey"]);
    return out;
  }

  // Both values contain a single quote and a backslash. The row expectations compare them
  // verbatim, so any change to them between the config and the portal fails the test.
  static inline const std::string DATE = "16/12/2569 'q\\b";
  static inline const std::string INVOICE = "INV-7'0\\1";
  static Runtime* runtime_;
  static PortalFake* fake_;
  // The fixture object is created anew for each test, so each test gets its own directory.
  TempDir dir_;
  std::shared_ptr<TriggerApp> app_;
  StopFlag stop_;
};

// Out-of-class definitions for the suite-wide pointers. They are set in SetUpTestSuite and are
// null before it runs.
Runtime* GridJobsTest::runtime_ = nullptr;
PortalFake* GridJobsTest::fake_ = nullptr;

TEST_F(GridJobsTest, UploadsThreeImagesInOrderOverSeveralPages) {
  // Page 1 has a survey missing from the workbook, and U101, which already has an image. Page 2
  // nests U201 and lists U200, while the workbook spells it "U200 " with a trailing space. The
  // expected result leaves out U101, the unlisted entry and U200.
  fake_->configure({{"grid_pages",
                     {{"U100", "X-UNLISTED", json{{"survey", "U101"}, {"images", 1}}},
                      {json{{"survey", "U201"}, {"nested", true}}, "U200"},
                      {"U300"}}}});
  std::vector<std::string> images;
  for (unsigned i = 0; i < 3; ++i)
    images.push_back(testing::write_image(dir_ / ("bill-" + std::to_string(i) + ".jpg"), 1000 + 700 * i, i));
  // Five numbers are loaded, but only three are uploaded, in grid order rather than workbook
  // order.
  auto result = upload(upload_config(workbook({"U100", "U101", "U201", "U300", "U200 "}), images));

  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(*result, ElementsAre("U100", "U201", "U300"));
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 5 survey numbers", "Using 3 image files", "Starting upload scan...",
                                       "U100 uploading...", "U100 done (1 total uploaded)",
                                       "U201 uploading...", "U201 done (1 total uploaded)",
                                       "U300 uploading...", "U300 done (1 total uploaded)",
                                       "All done. Uploaded 3 entries."));
  EXPECT_THAT(surveys_of("grid_upload"), ElementsAre("U100", "U201", "U300"));
  // Each upload record holds six editor rows. The three images fill the first three in file order
  // and the rest stay empty.
  for (const auto& record : fake_->records("grid_upload")) {
    SCOPED_TRACE(record["survey"].get<std::string>());
    const auto& rows = record["rows"];
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::string> invoices = {"1", "2", INVOICE};
    for (std::size_t j = 0; j < 3; ++j) {
      // Editor rows are numbered from ctl02: j=0 gives ctl02 and j=2 gives ctl04.
      EXPECT_EQ(rows[j]["row"], "ctl0" + std::to_string(j + 2));
      EXPECT_EQ(rows[j]["file"]["name"], "bill-" + std::to_string(j) + ".jpg");
      // write_image sizes are 1000 + 700*i, giving 1000, 1700 and 2400 bytes. Together with the
      // hash, this shows each file arrived whole and in its own row.
      EXPECT_EQ(rows[j]["file"]["size"], 1000 + 700 * j);
      EXPECT_EQ(rows[j]["file"]["sha256"], testing::sha256_of(images[j]));
      EXPECT_EQ(rows[j]["date"], DATE);
      // Only the last image carries the configured invoice. The earlier rows get "1" and "2", as
      // the invoices vector shows.
      EXPECT_EQ(rows[j]["taxInvoice"], invoices[j]);
    }
    for (std::size_t j = 3; j < 6; ++j) {
      EXPECT_TRUE(rows[j]["file"].is_null());
      EXPECT_EQ(rows[j]["date"], "");
      EXPECT_EQ(rows[j]["taxInvoice"], "");
    }
  }
  // Checks that the job's browser is gone and not left as a live child of the test process.
  EXPECT_EQ(testing::live_chrome_children(), 0);
}

// The pages shown after each page post-back, in order.
std::vector<int> pages_shown(const PortalFake& fake) {
  // The "shown" field of each grid_page record: the page the portal displayed after each page
  // post-back, in post-back order.
  std::vector<int> shown;
  for (const auto& record : fake.records("grid_page")) shown.push_back(record["shown"]);
  return shown;
}

// Twelve pages behind a pager of ten numbers: page 11 lies behind the window's trailing
// ellipsis, and on page 11 the leading ellipsis (back to page 10) must not be taken.
TEST_F(GridJobsTest, UploadReachesThePagesPastThePagersWindow) {
  json pages = json::array();
  for (int p = 1; p <= 12; ++p) pages.push_back(json::array({"Q" + std::to_string(p)}));
  // pages is zero-based, so pages[10] is page 11 and pages[11] is page 12.
  pages[10].push_back("X11");                                  // not listed
  pages[11].push_back(json{{"survey", "Q1"}, {"images", 1}});  // listed, but has its images
  fake_->configure({{"grid_pages", pages}});
  auto image = testing::write_image(dir_ / "a.png", 50, 3);
  auto result = upload(upload_config(workbook({"Q1", "Q10", "Q11", "Q12"}), {image}));

  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(*result, ElementsAre("Q1", "Q10", "Q11", "Q12"));
  EXPECT_THAT(surveys_of("grid_upload"), ElementsAre("Q1", "Q10", "Q11", "Q12"));
  std::vector<int> editor_pages;
  for (const auto& record : fake_->records("grid_editor")) editor_pages.push_back(record["page"]);
  EXPECT_THAT(editor_pages, ElementsAre(1, 10, 11, 12));
  // Eleven post-backs show pages 2 to 12 in sequence, so the walk advanced one page at a time,
  // never went back, and never skipped a page.
  EXPECT_THAT(pages_shown(*fake_), ElementsAre(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 4 survey numbers", "Using 1 image files", "Starting upload scan...",
                                       "Q1 uploading...", "Q1 done (1 total uploaded)",
                                       "Q10 uploading...", "Q10 done (1 total uploaded)",
                                       "Q11 uploading...", "Q11 done (1 total uploaded)",
                                       "Q12 uploading...", "Q12 done (1 total uploaded)",
                                       "All done. Uploaded 4 entries."));
}

// Windows of three numbers, [1 2 3 ...] [... 4 5 6 ...] [... 7]: the walk crosses both
// trailing ellipsis links and passes over the leading ones.
TEST_F(GridJobsTest, RemovalReachesThePagesPastThePagersWindow) {
  json pages = json::array();
  // Seven one-entry pages, each entry with an image. With grid_page_buttons at 3, the pager shows
  // three page numbers at a time.
  for (int p = 1; p <= 7; ++p) pages.push_back(json::array({json{{"survey", "R" + std::to_string(p)}, {"images", 1}}}));
  fake_->configure({{"grid_pages", pages}, {"grid_page_buttons", 3}});
  auto result = remove(remove_config(workbook({"R2", "R4", "R7"})));

  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(*result, ElementsAre("R2", "R4", "R7"));
  EXPECT_THAT(surveys_of("grid_delete"), ElementsAre("R2", "R4", "R7"));
  // Every page from 2 to 7 is shown once, including 4 and 7, which lie past each window's trailing
  // ellipsis.
  EXPECT_THAT(pages_shown(*fake_), ElementsAre(2, 3, 4, 5, 6, 7));
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 3 survey numbers", "Starting remove scan...",
                                       "R2 found with images, removing...", "R2 images removed",
                                       "R2 done (1 total removed)",
                                       "R4 found with images, removing...", "R4 images removed",
                                       "R4 done (1 total removed)",
                                       "R7 found with images, removing...", "R7 images removed",
                                       "R7 done (1 total removed)",
                                       "All done. Removed images from 3 entries."));
}

TEST_F(GridJobsTest, OneImageRepeatsAndTheEleventhRow) {
  // Page 1 lists D1 twice, then E1, F4 to F10, and ROW11 as its eleventh entry. Page 2 lists D1
  // again.
  json first_page = json::array({"D1", "D1", "E1"});
  for (int i = 4; i <= 10; ++i) first_page.push_back("F" + std::to_string(i));
  first_page.push_back("ROW11");
  fake_->configure({{"grid_pages", {first_page, {"D1"}}}});
  auto image = testing::write_image(dir_ / "only.png", 333, 9);
  auto result = upload(upload_config(workbook({"D1", "ROW11"}), {image}));

  ASSERT_TRUE(result) << result.error();
  // Two uploads for D1, and none for ROW11, although ROW11 is in the workbook.
  EXPECT_THAT(*result, ElementsAre("D1", "D1"));
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 2 survey numbers", "Using 1 image files", "Starting upload scan...",
                                       "D1 uploading...", "D1 done (1 total uploaded)",
                                       "D1 uploading...", "D1 done (1 total uploaded)",
                                       "All done. Uploaded 2 entries."));
  auto uploads = fake_->records("grid_upload");
  ASSERT_EQ(uploads.size(), 2u);
  for (const auto& record : uploads) {
    EXPECT_EQ(record["rows"][0]["file"]["size"], 333);
    EXPECT_EQ(record["rows"][0]["date"], DATE);
    EXPECT_EQ(record["rows"][0]["taxInvoice"], INVOICE);  // the only image is the last one
    EXPECT_TRUE(record["rows"][1]["file"].is_null());
  }
  // One editor opens on page 1 and one on page 2, both from row ctl02. The second D1 on page 1 and
  // the eleventh row get no editor.
  auto editors = fake_->records("grid_editor");
  ASSERT_EQ(editors.size(), 2u);
  EXPECT_EQ(editors[0]["page"], 1);
  EXPECT_EQ(editors[0]["row"], "ctl02");
  EXPECT_EQ(editors[1]["page"], 2);
  EXPECT_EQ(editors[1]["row"], "ctl02");
}

TEST_F(GridJobsTest, RemovesWithEnabledAndDisabledDeleteBoxes) {
  // M1 has three images with delete box 1 disabled, and M2 has both boxes disabled. M3 is a plain
  // survey with no images. M4 has one image whose text is "image". Page 2 holds a nested M1 with
  // one image.
  fake_->configure({{"grid_pages",
                     {{json{{"survey", "M1"}, {"images", 3}, {"disabled", {1}}},
                       json{{"survey", "M2"}, {"images", 2}, {"disabled", {0, 1}}},
                       "M3",
                       json{{"survey", "M4"}, {"images", 1}, {"image_text", "image"}},
                       json{{"survey", "M5"}, {"images", 1}}},
                      {json{{"survey", "M1"}, {"images", 1}, {"nested", true}}}}}});
  auto result = remove(remove_config(workbook({"M1", "M2", "M3", "M4"})));

  ASSERT_TRUE(result) << result.error();
  // M3 and M4 are in the workbook but absent from the result. M2 is counted although none of its
  // images could be removed.
  EXPECT_THAT(*result, ElementsAre("M1", "M2", "M1"));
  // The count in each done line runs 1, 2 on page 1 and starts again at 1 on page 2. The closing
  // line totals all three. M2 has no "images removed" line.
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 4 survey numbers", "Starting remove scan...",
                                       "M1 found with images, removing...", "M1 images removed",
                                       "M1 done (1 total removed)",
                                       "M2 found with images, removing...", "M2 done (2 total removed)",
                                       "M1 found with images, removing...", "M1 images removed",
                                       "M1 done (1 total removed)",
                                       "All done. Removed images from 3 entries."));
  auto deletes = fake_->records("grid_delete");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0]["survey"], "M1");
  // Three images with box 1 disabled leave indexes 0 and 2, which are rows ctl02 and ctl04. M2,
  // with every box disabled, produces no delete record at all.
  EXPECT_EQ(deletes[0]["rows"], json({"ctl02", "ctl04"}));
  EXPECT_EQ(deletes[1]["survey"], "M1");
  EXPECT_EQ(deletes[1]["rows"], json({"ctl02"}));
  EXPECT_THAT(surveys_of("grid_editor"), ElementsAre("M1", "M2", "M1"));
  EXPECT_EQ(testing::live_chrome_children(), 0);
}

TEST_F(GridJobsTest, StopInsideTheEditorWaitFailsTheUpload) {
  // The portal delays the editor by four seconds, so the job is still waiting on the editor when
  // the stop arrives.
  fake_->configure({{"grid_pages", json::array({json::array({"S1", "S2"})})}, {"grid_editor_delay_ms", 4000}});
  // TriggerApp runs this hook before emit returns, so the flag is set before the job goes past the
  // "S1 uploading..." line.
  app_->on_line = [stop = stop_](const std::string& line) {
    if (line == "S1 uploading...") stop->store(true);
  };
  auto image = testing::write_image(dir_ / "a.jpg", 100, 1);
  auto result = upload(upload_config(workbook({"S1", "S2"}), {image}));

  // A stop inside the editor wait fails the upload, rather than ending it as a success. Nothing
  // reaches grid_upload.
  ASSERT_FALSE(result) << ::testing::PrintToString(app_->lines());
  EXPECT_EQ(result.error(), "Stopped by user");
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 2 survey numbers", "Using 1 image files", "Starting upload scan...",
                                       "S1 uploading...", "ERROR: Stopped by user"));
  EXPECT_TRUE(fake_->records("grid_upload").empty());
  EXPECT_EQ(testing::live_chrome_children(), 0);
}

TEST_F(GridJobsTest, StopAfterASaveIsSeenByTheGridWait) {
  fake_->configure({{"grid_pages", json::array({json::array({"W1", "W2"})})}});
  // The flag is set as W1's done line is sent, before the job waits on the grid again for W2.
  app_->on_line = [stop = stop_](const std::string& line) {
    if (line == "W1 done (1 total uploaded)") stop->store(true);
  };
  auto image = testing::write_image(dir_ / "a.jpg", 100, 1);
  auto result = upload(upload_config(workbook({"W1", "W2"}), {image}));

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Stopped by user");
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 2 survey numbers", "Using 1 image files", "Starting upload scan...",
                                       "W1 uploading...", "W1 done (1 total uploaded)", "ERROR: Stopped by user"));
  EXPECT_EQ(testing::live_chrome_children(), 0);
}

TEST_F(GridJobsTest, StopInThePagersWaitEndsTheWalkAsSuccess) {
  // Page 2 takes six seconds to render after its post-back, which leaves the job waiting in the
  // pager.
  fake_->configure({{"grid_pages", {{"P1"}, {"P2"}}}, {"grid_page_render_delay_ms", 6000}});
  std::thread watcher;
  // The grid_page record only appears after the job posts back, and the job cannot do that until
  // this hook returns. So the polling runs on its own thread, which gives up after 200 tries of 50
  // ms, about ten seconds, and stops anyway.
  app_->on_line = [&, stop = stop_](const std::string& line) {
    if (line != "P1 done (1 total uploaded)") return;
    // Stop once the page post-back reached the portal: the job is then in the pager's pause or wait.
    watcher = std::thread([stop] {
      for (int i = 0; i < 200 && fake_->records("grid_page").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop->store(true);
    });
  };
  auto image = testing::write_image(dir_ / "a.jpg", 100, 1);
  auto result = upload(upload_config(workbook({"P1", "P2"}), {image}));
  // Joined before the assertions: a std::thread destroyed while still joinable calls
  // std::terminate.
  if (watcher.joinable()) watcher.join();

  // A stop during the pager wait is logged as a pagination error, and the upload still succeeds
  // with what it uploaded.
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(*result, ElementsAre("P1"));
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 2 survey numbers", "Using 1 image files", "Starting upload scan...",
                                       "P1 uploading...", "P1 done (1 total uploaded)",
                                       "Pagination error: Stopped by user", "All done. Uploaded 1 entries."));
  EXPECT_EQ(fake_->records("grid_page").size(), 1u);
}

TEST_F(GridJobsTest, StopBetweenEntriesEndsTheRemovalAsSuccess) {
  // K2 is on page 1 with K1, and K3 is on page 2.
  fake_->configure({{"grid_pages", {{json{{"survey", "K1"}, {"images", 1}}, json{{"survey", "K2"}, {"images", 1}}},
                                    {json{{"survey", "K3"}, {"images", 1}}}}}});
  app_->on_line = [stop = stop_](const std::string& line) {
    if (line == "K1 done (1 total removed)") stop->store(true);
  };
  auto result = remove(remove_config(workbook({"K1", "K2", "K3"})));

  ASSERT_TRUE(result) << result.error();
  // The removal ends successfully after K1. K2 on the same page is not touched and no page is
  // posted back.
  EXPECT_THAT(*result, ElementsAre("K1"));
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 3 survey numbers", "Starting remove scan...",
                                       "K1 found with images, removing...", "K1 images removed",
                                       "K1 done (1 total removed)", "Stopped by user",
                                       "All done. Removed images from 1 entries."));
  EXPECT_THAT(surveys_of("grid_delete"), ElementsAre("K1"));
  EXPECT_TRUE(fake_->records("grid_page").empty());
}

TEST_F(GridJobsTest, StopBeforeTheFirstScanEndsTheUploadAsSuccess) {
  fake_->configure({{"grid_pages", {{"S1"}}}});
  // Starts at -1, so the EXPECT_GE below fails if the hook never ran.
  std::atomic<int> chrome_while_running{-1};
  app_->on_line = [&, stop = stop_](const std::string& line) {
    if (line != "Starting upload scan...") return;
    chrome_while_running = testing::live_chrome_children();
    stop->store(true);
  };
  auto image = testing::write_image(dir_ / "a.jpg", 100, 1);
  auto result = upload(upload_config(workbook({"S1"}), {image}));

  ASSERT_TRUE(result) << result.error();
  // The stop is set as the scan starts, so the job opens no editor and returns an empty success.
  EXPECT_TRUE(result->empty());
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 1 survey numbers", "Using 1 image files", "Starting upload scan...",
                                       "Stopped by user", "All done. Uploaded 0 entries."));
  EXPECT_TRUE(fake_->records("grid_editor").empty());
  EXPECT_GE(chrome_while_running.load(), 1);  // the process check sees a running browser...
  EXPECT_EQ(testing::live_chrome_children(), 0);  // ...and none once the job has returned
}

TEST_F(GridJobsTest, APagerThatDoesNotAdvanceEndsTheWalk) {
  // grid_pager_stuck keeps the fake from leaving page 1, so G2 on page 2 is never reached.
  fake_->configure({{"grid_pages", {{json{{"survey", "G1"}, {"images", 1}}}, {json{{"survey", "G2"}, {"images", 1}}}}},
                    {"grid_pager_stuck", true}});
  auto result = remove(remove_config(workbook({"G2"})));

  // The walk ending early is logged, not treated as an error: the job succeeds with nothing
  // removed.
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 1 survey numbers", "Starting remove scan...",
                                       "Failed to advance past page 1", "All done. Removed images from 0 entries."));
}

// A post-back that shows a page other than the one asked for ends the removal at once: neither
// a page skipped nor a walk that goes round to pages it has handled.
TEST_F(GridJobsTest, APagerThatShowsAnotherPageEndsTheRemovalWithAnError) {
  // Builds a one-image entry. disabled lists the delete-box indexes that cannot be ticked and
  // defaults to none.
  const auto entry = [](const std::string& survey, json disabled = json::array()) {
    return json{{"survey", survey}, {"images", 1}, {"disabled", std::move(disabled)}};
  };
  struct Case {
    const char* name;
    json pages;  // one listed entry a page
    // Maps the page number posted back, as a string key, to the page the fake shows instead. For
    // example, {"3", 1} answers the post-back for page 3 with page 1.
    json shows;  // the fake's grid_pager_shows
    std::vector<std::string> removed;
    std::vector<int> posted;  // pages posted back
    std::vector<int> shown;   // pages the portal showed for them
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // A1's delete box is disabled: its images stay, so a walk back to page 1 would find it again.
      {"back to page 1",
       {{entry("A1", {0})}, {entry("A2")}, {entry("A3")}},
       {{"3", 1}},
       {"A1", "A2"},
       {2, 3},
       {2, 1},
       {"Loaded 3 survey numbers", "Starting remove scan...",
        "A1 found with images, removing...", "A1 done (1 total removed)",
        "A2 found with images, removing...", "A2 images removed", "A2 done (1 total removed)",
        "Pagination error: Grid showed page 1 after the post-back for page 3",
        "All done. Removed images from 2 entries."}},
      {"past the next page",
       {{entry("B1")}, {entry("B2")}, {entry("B3")}, {entry("B4")}},
       {{"2", 3}},
       {"B1"},
       {2},
       {3},
       {"Loaded 4 survey numbers", "Starting remove scan...",
        "B1 found with images, removing...", "B1 images removed", "B1 done (1 total removed)",
        "Pagination error: Grid showed page 3 after the post-back for page 2",
        "All done. Removed images from 1 entries."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh portal, log and stop flag for each case
    fake_->configure({{"grid_pages", c.pages}, {"grid_pager_shows", c.shows}});
    // Should the walk go round after all, it finds a listed entry a second time: stop the job
    // there rather than let it circle.
    std::set<std::string> found;
    // insert().second is false the second time the same found line arrives. That is the first sign
    // of a repeat, and the flag stops the job there.
    app_->on_line = [&found, stop = stop_](const std::string& line) {
      if (line.ends_with(" found with images, removing...") && !found.insert(line).second) stop->store(true);
    };
    std::vector<std::string> listed;
    // Each page lists one entry, so the workbook holds every survey in page order.
    for (const auto& page : c.pages) listed.push_back(page[0]["survey"]);
    auto result = remove(remove_config(workbook(listed)));

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.removed);
    EXPECT_EQ(surveys_of("grid_editor"), c.removed);  // each opened once, none past the bad post-back
    std::vector<int> posted;
    for (const auto& record : fake_->records("grid_page")) posted.push_back(record["page"]);
    EXPECT_EQ(posted, c.posted);  // no post-back after the bad one
    EXPECT_EQ(pages_shown(*fake_), c.shown);
    EXPECT_EQ(job_lines(), c.lines);
  }
}

// The fake's editor has two rows, ctl02 and ctl03. The third image, index 2, maps to ctl0(2+2),
// which is ctl04, a row that does not exist.
TEST_F(GridJobsTest, MoreImagesThanEditorRowsFailsTheUpload) {
  fake_->configure({{"grid_pages", {{"V1"}}}, {"grid_editor_rows", 2}});
  std::vector<std::string> images;
  for (unsigned i = 0; i < 3; ++i) images.push_back(testing::write_image(dir_ / ("i" + std::to_string(i)), 10, i));
  auto result = upload(upload_config(workbook({"V1"}), images));

  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::StartsWith("Describe node '#dtgEditImage_ctl04_Browsepath' failed: "));
  EXPECT_THAT(job_lines(), ElementsAre("Loaded 1 survey numbers", "Using 3 image files", "Starting upload scan...",
                                       "V1 uploading...", "ERROR: " + result.error()));
  // The failure comes before any save, so the portal records no upload.
  EXPECT_TRUE(fake_->records("grid_upload").empty());
  EXPECT_EQ(testing::live_chrome_children(), 0);
}

TEST_F(GridJobsTest, AContractNotInTheDropdownFailsTheRemoval) {
  // The workbook and credentials are valid, so the only fault is the contract value.
  auto config = remove_config(workbook({"M1"}));
  config.contractValue = "NO-SUCH";
  auto result = remove(std::move(config));

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Contract value 'NO-SUCH' not found in dropdown");
  // The full log shows that login completed and that the error came before any "Navigated to
  // billing" line.
  EXPECT_THAT(app_->lines(), ElementsAre("Loaded 1 survey numbers", "Logging in...", "Logged in",
                                         "ERROR: Contract value 'NO-SUCH' not found in dropdown"));
  EXPECT_EQ(testing::live_chrome_children(), 0);
}

TEST_F(GridJobsTest, ABadImagePathFailsTheUploadBeforeAnyBrowserStarts) {
  fake_->configure({{"grid_pages", {{"S1"}}}});
  // A one-image case for the list of bad paths below.
  const auto good = testing::write_image(dir_ / "good.png", 10, 1);
  const auto missing = (dir_ / "missing.png").string();
  const auto excel = workbook({"S1"});
  struct Case {
    std::vector<std::string> images;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{good, missing}, "Image file not found: '" + missing + "'"},
      {{"/dev/zero"}, "Image file is not a regular file: '/dev/zero'"},
      {{good + std::string("\0x", 2)}, "Image path contains a NUL character: '" + good + "\\0x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto config = upload_config(excel, c.images);
    // A new handle for each case, so each case checks only its own lines.
    app_ = std::make_shared<TriggerApp>();
    auto result = upload(std::move(config));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // Only the workbook line is emitted, so every bad path is found before login starts.
    EXPECT_THAT(app_->lines(), ElementsAre("Loaded 1 survey numbers"));
  }
  // Across all three cases, the fake saw no login and no upload.
  EXPECT_TRUE(fake_->records("login").empty());
  EXPECT_TRUE(fake_->records("grid_upload").empty());
}

TEST_F(GridJobsTest, NoImagesAndUnreadableWorkbooksStartNoBrowser) {
  // An empty image list fails after the workbook loads, as its one log line shows.
  auto no_images = upload(upload_config(workbook({"A", "B"}), {}));
  ASSERT_FALSE(no_images);
  EXPECT_EQ(no_images.error(), "No images selected");
  EXPECT_THAT(app_->lines(), ElementsAre("Loaded 2 survey numbers"));

  auto bad = dir_ / "not-a-workbook.xlsx";
  std::ofstream(bad) << "plain text";
  // The expected error comes from reading the same file directly. Both jobs must return exactly
  // this text.
  const auto expected = read_survey_numbers(bad.string());
  ASSERT_FALSE(expected);
  // The image path does not exist either, but the result must be the workbook error. So the
  // workbook is read before the images are checked.
  auto bad_upload = upload_config(bad.string(), {"/nonexistent.jpg"});
  auto bad_remove = remove_config(bad.string());
  app_ = std::make_shared<TriggerApp>();
  // Each request to the fake without its cookie opens one session: a browser would open more.
  const auto sessions_before = fake_->state()["sessions"].size();
  auto upload_result = upload(std::move(bad_upload));
  ASSERT_FALSE(upload_result);
  EXPECT_EQ(upload_result.error(), expected.error());
  auto remove_result = remove(std::move(bad_remove));
  ASSERT_FALSE(remove_result);
  EXPECT_EQ(remove_result.error(), expected.error());
  // Neither job logged anything, not even a "Loaded" line.
  EXPECT_TRUE(app_->lines().empty());
  // No browser reached the portal.
  EXPECT_EQ(fake_->state()["sessions"].size(), sessions_before + 1);
  EXPECT_TRUE(fake_->records("login").empty());
}

}  // namespace
}  // namespace morvane
