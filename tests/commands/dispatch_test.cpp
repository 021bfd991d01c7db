// The command dispatcher and the job commands, with fake jobs and stores.
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "browser/stop_flag.hpp"
#include "commands/dispatch.hpp"
#include "core/end_scope.hpp"
#include "support/recording_app.hpp"

namespace morvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  std::string text;  // JSON text of the value or of the error
  // Valid only when text is a JSON string; for example, "\"Stopped by user\"" gives Stopped by
  // user.
  std::string error() const { return json::parse(text).get<std::string>(); }
};

// One invocation whose answer can be awaited.
struct Call {
  std::promise<Answer> promise;
  // This member is declared after promise, so the promise already exists when get_future is
  // called.
  std::future<Answer> future = promise.get_future();

  Invocation make(std::string command, json args = json::object()) {
    Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    // The callback captures this, so a Call must stay at one address until it is answered; that is
    // why the table test keeps Calls in unique_ptrs.
    invocation.resolver = Resolver(command, [this](bool ok, std::string text) {
      promise.set_value(Answer{ok, std::move(text)});
    });
    return invocation;
  }
  Answer get() {
    // The 20 s bound turns a lost answer into a thrown error instead of a hung test.
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no answer");
    return future.get();
  }
};

// Each of these three helpers returns a complete config for one job. Tests copy one and remove or
// change keys to provoke a refusal.
json upload_config() {
  return {{"username", "u"}, {"password", "p"},       {"date", "01/02/2567"},     {"taxInvoice", "T1"},
          {"excelPath", "/x.xlsx"}, {"imagePaths", {"/a.png"}}, {"contractValue", "2"}, {"headless", true}};
}
json remove_config() {
  return {{"username", "u"}, {"password", "p"}, {"excelPath", "/x.xlsx"}, {"contractValue", "2"}, {"headless", false}};
}
json billing_config() {
  return {{"username", "u"},        {"password", "p"},        {"contractValue", "2"}, {"startDate", "01/12/2567"},
          {"endDate", "31/12/2568"}, {"outputPath", "/o.xlsx"}, {"headless", true}};
}

class DispatchTest : public ::testing::Test {
 protected:
  Runtime runtime{4};
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  std::shared_ptr<CommandServices> services = std::make_shared<CommandServices>();
  CommandContext context;

  void SetUp() override {
    context.executor = runtime.executor();
    context.app = app;
    context.portal.origin = "http://127.0.0.1:9";
    context.services = services;
    // Empties the process-wide slot that is_stop_requested reads, so a flag published by an
    // earlier test does not carry over.
    reset_stop_flag(nullptr);
  }

  // Expects the command to be handled, then blocks until its resolver answers.
  Answer run(const std::string& command, json args = json::object()) {
    Call call;
    EXPECT_TRUE(dispatch_command(context, call.make(command, std::move(args)))) << command;
    return call.get();
  }
};

// A job whose outcome is chosen by the test.
enum class Outcome { Success, Error, Throw, Cancel };

template <class Config>
JobFunction<Config> fake_job(Outcome outcome, std::uint64_t count = 0, std::string error = {}) {
  // The lambda captures by value, so outcome, count and error stay valid after fake_job returns.
  return [=](AppHandlePtr, Config, StopFlag, PortalSettings) -> Task<Result<std::uint64_t>> {
    switch (outcome) {
      case Outcome::Success: co_return count;
      case Outcome::Error: co_return fail(error);
      case Outcome::Throw: throw std::runtime_error(error);
      case Outcome::Cancel:
        // What a coroutine sees when the runtime cancels the operation it waits for.
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    // Reached only for an Outcome value outside the four cases.
    co_return 0;
  };
}

// Only exact names are handled: a different case, leading or trailing whitespace, a prefix, the
// empty name and unknown names are all refused.
TEST_F(DispatchTest, NamesThatAreNotExactlyInTheTableAreNotHandled) {
  for (std::string name : {"Stop_upload", "STOP_UPLOAD", "stop_upload ", " stop_upload", "stop_uploa", "start_",
                           "load_config\n", "get_cached_contracts_", "", "plugin:event|listen", "delete_credential",
                           "fetch-contracts"}) {
    Call call;
    Invocation invocation = call.make(name);
    // The invocation is used again below, so the test relies on a refused dispatch leaving it
    // intact and unanswered.
    EXPECT_FALSE(dispatch_command(context, std::move(invocation))) << '"' << name << '"';
    // The invocation is left for the caller, who answers with the not-found text.
    EXPECT_FALSE(invocation.resolver.answered());
    // The reply names the command as given; the empty name gives "Command  not found" with two
    // spaces.
    dispatch_or_reject(context, std::move(invocation));
    auto answer = call.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
}

TEST_F(DispatchTest, EveryTableNameStartsItsTaskAndAnswersAfterTheDispatcherReturned) {
  std::latch release(1);
  // The gate blocks the thread running the command until release is counted down, so no gated
  // command can answer before then.
  auto gate = [&release] { release.wait(); };
  services->upload_job = [&](AppHandlePtr, UploadConfig, StopFlag, PortalSettings) -> Task<Result<std::uint64_t>> {
    gate();
    co_return 1;
  };
  services->remove_job = [&](AppHandlePtr, RemoveConfig, StopFlag, PortalSettings) -> Task<Result<std::uint64_t>> {
    gate();
    co_return 2;
  };
  services->billing_job = [&](AppHandlePtr, BillingConfig, StopFlag, PortalSettings) -> Task<Result<std::uint64_t>> {
    gate();
    co_return 3;
  };
  services->fetch_contracts = [&](AppHandlePtr, std::string, std::string, PortalSettings) -> Task<Result<std::string>> {
    gate();
    co_return std::string(R"([{"value":"2","name":"A"}])");
  };
  services->validate_excel = [&](const std::string&) -> Result<std::uint64_t> {
    gate();
    return 25;
  };
  services->load_config = [&](AppHandle&) -> Result<std::string> {
    gate();
    return R"({"remember":true,"headless":false})";
  };
  services->save_config = [&](AppHandle&, const AppConfig& config) -> Result<std::string> {
    gate();
    // The case sends remember false and expects "null", which shows the config was decoded.
    return config.remember ? "remembered" : "null";
  };
  services->get_cached_contracts = [&](AppHandle&) -> Result<std::string> {
    gate();
    return std::string("[]");
  };
  services->save_credentials = [&](const std::string& username, const std::string&) -> Result<std::string> {
    gate();
    // Likewise, "null" is returned only when the username arrived as "u".
    return username == "u" ? "null" : "wrong user";
  };
  services->load_credentials = [&]() -> Result<std::string> {
    gate();
    return std::string(R"({"username":"u","password":"p"})");
  };
  services->delete_credentials = [&]() -> Result<std::string> {
    gate();
    return std::string("null");
  };

  struct Case {
    std::string name;
    json args;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"stop_upload", json::object(), "null"},
      {"load_config", json::object(), R"({"remember":true,"headless":false})"},
      {"save_config", {{"config", {{"remember", false}}}}, "null"},
      {"start_upload", {{"config", upload_config()}}, R"({"success":true,"count":1,"error":null})"},
      {"start_remove", {{"config", remove_config()}}, R"({"success":true,"count":2,"error":null})"},
      {"validate_excel", {{"path", "/x.xlsx"}}, "25"},
      {"fetch_contracts", {{"username", "u"}, {"password", "p"}}, R"([{"value":"2","name":"A"}])"},
      {"generate_billing", {{"config", billing_config()}}, R"({"success":true,"count":3,"error":null})"},
      {"save_credentials", {{"username", "u"}, {"password", "p"}}, "null"},
      {"load_credentials", json::object(), R"({"username":"u","password":"p"})"},
      {"delete_credentials", json::object(), "null"},
      {"get_cached_contracts", json::object(), "[]"},
  };
  // The table must have exactly as many entries as COMMAND_NAMES, so a new command cannot be left
  // out.
  ASSERT_EQ(cases.size(), COMMAND_NAMES.size());
  std::vector<std::unique_ptr<Call>> calls;
  for (const auto& c : cases) {
    calls.push_back(std::make_unique<Call>());
    // dispatch_command returns true even though every gated command is still blocked.
    EXPECT_TRUE(dispatch_command(context, calls.back()->make(c.name, c.args))) << c.name;
  }
  // Every gated command is still running: its answer cannot be there yet.
  for (std::size_t i = 1; i < cases.size(); ++i) {
    EXPECT_EQ(calls[i]->future.wait_for(50ms), std::future_status::timeout) << cases[i].name;
  }
  release.count_down();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto answer = calls[i]->get();
    EXPECT_TRUE(answer.ok) << cases[i].name << ": " << answer.text;
    EXPECT_EQ(answer.text, cases[i].reply) << cases[i].name;
  }
}

TEST_F(DispatchTest, StartUploadWithoutConfigIsRefusedAndTouchesNothing) {
  std::atomic<int> started{0};
  services->upload_job = [&](AppHandlePtr, UploadConfig, StopFlag, PortalSettings) -> Task<Result<std::uint64_t>> {
    ++started;
    co_return 0;
  };
  // The flag in the state and the flag published in the slot are set to different objects here, so
  // the test can check that the refusal leaves both alone.
  context.state->stop_flag->store(true);
  auto earlier = std::make_shared<std::atomic<bool>>(true);
  reset_stop_flag(earlier);

  auto answer = run("start_upload", {{"conf", upload_config()}});
  ASSERT_FALSE(answer.ok);
  // The refusal names both the missing key, in backticks, and the command.
  EXPECT_NE(answer.error().find("`config`"), std::string::npos) << answer.error();
  EXPECT_NE(answer.error().find("start_upload"), std::string::npos) << answer.error();
  EXPECT_EQ(started.load(), 0);
  EXPECT_TRUE(context.state->stop_flag->load());
  EXPECT_TRUE(is_stop_requested());  // the slot still holds the earlier flag
}

TEST_F(DispatchTest, UndecodableConfigsAreRefusedNamingKeyAndCommand) {
  services->remove_job = fake_job<RemoveConfig>(Outcome::Success, 1);
  services->upload_job = fake_job<UploadConfig>(Outcome::Success, 1);
  services->billing_job = fake_job<BillingConfig>(Outcome::Success, 1);
  auto no_contract = remove_config();
  no_contract.erase("contractValue");
  struct Case {
    std::string command;
    json args;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {"start_remove", {{"config", no_contract}}, "contractValue"},
      {"start_upload", {{"config", nullptr}}, "config"},
      {"start_upload", {{"config", "text"}}, "config"},
      {"generate_billing", {{"config", remove_config()}}, "startDate"},
      {"save_config", {{"config", {{"remember", "true"}}}}, "config"},
      {"validate_excel", {{"path", 3}}, "path"},
      {"validate_excel", json::object(), "path"},
      {"fetch_contracts", {{"username", "u"}}, "password"},
      {"save_credentials", {{"password", "p"}}, "username"},
  };
  for (const auto& c : cases) {
    // The flag is set before each case, so a refusal that cleared it would show.
    context.state->stop_flag->store(true);
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_NE(answer.error().find(c.command), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find(c.mentions), std::string::npos) << answer.error();
    EXPECT_TRUE(context.state->stop_flag->load()) << "a refused command must not clear the flag";
  }
}

TEST_F(DispatchTest, ExtraKeysBesideTheListedOnesAreIgnored) {
  std::promise<UploadConfig> seen;
  services->upload_job = [&](AppHandlePtr, UploadConfig config, StopFlag, PortalSettings) -> Task<Result<std::uint64_t>> {
    seen.set_value(config);
    co_return 0;
  };
  auto config = upload_config();
  config["extra"] = {{"nested", {1, 2, 3}}};
  // Unknown keys inside the config and beside it are dropped, and the job still gets the listed
  // fields.
  auto answer = run("start_upload", {{"config", config}, {"other", "x"}, {"path", 7}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, R"({"success":true,"count":0,"error":null})");
  auto got = seen.get_future().get();
  EXPECT_EQ(got.taxInvoice, "T1");
  EXPECT_EQ(got.imagePaths, std::vector<std::string>{"/a.png"});
  EXPECT_TRUE(got.headless);

  // The answer is the length of path: "/abc" gives 4, so path is read and the extra "config" key
  // is ignored.
  services->validate_excel = [](const std::string& path) -> Result<std::uint64_t> { return path.size(); };
  EXPECT_EQ(run("validate_excel", {{"path", "/abc"}, {"config", 1}}).text, "4");
}

TEST_F(DispatchTest, JobOutcomesBecomeTaskResults) {
  struct Case {
    Outcome outcome;
    std::uint64_t count;
    std::string error;
    std::string reply;
  };
  // The maximum count 18446744073709551615 is printed in full. Quotes in an error are
  // JSON-escaped. A thrown error gains the prefix "Task panicked: ", and a cancelled wait reads
  // "task was cancelled".
  const std::vector<Case> cases = {
      {Outcome::Success, 0, "", R"({"success":true,"count":0,"error":null})"},
      {Outcome::Success, 18446744073709551615ull, "", R"({"success":true,"count":18446744073709551615,"error":null})"},
      {Outcome::Error, 0, "Timeout waiting for element: #x \"q\"",
       R"({"success":false,"count":0,"error":"Timeout waiting for element: #x \"q\""})"},
      {Outcome::Throw, 0, "disk on fire", R"({"success":false,"count":0,"error":"Task panicked: disk on fire"})"},
      {Outcome::Cancel, 0, "", R"({"success":false,"count":0,"error":"Task panicked: task was cancelled"})"},
  };
  for (const auto& c : cases) {
    services->upload_job = fake_job<UploadConfig>(c.outcome, c.count, c.error);
    services->remove_job = fake_job<RemoveConfig>(c.outcome, c.count, c.error);
    services->billing_job = fake_job<BillingConfig>(c.outcome, c.count, c.error);
    EXPECT_EQ(run("start_upload", {{"config", upload_config()}}).text, c.reply);
    EXPECT_EQ(run("start_remove", {{"config", remove_config()}}).text, c.reply);
    EXPECT_EQ(run("generate_billing", {{"config", billing_config()}}).text, c.reply);
  }
}

TEST_F(DispatchTest, JobCommandClearsAndPublishesTheSharedFlagAndStopReachesTheRunningJob) {
  std::promise<void> job_started;
  std::atomic<bool> flag_was_clear{false}, same_flag{false}, slot_clear{false};
  services->upload_job = [&](AppHandlePtr, UploadConfig, StopFlag stop, PortalSettings portal) -> Task<Result<std::uint64_t>> {
    // Records that the flag was clear at start, that it is the same object as the state's flag,
    // and that the published slot holds it, since is_stop_requested is false.
    flag_was_clear = !stop->load();
    same_flag = stop == context.state->stop_flag && portal.origin == "http://127.0.0.1:9";
    slot_clear = !is_stop_requested();
    job_started.set_value();
    while (!stop->load()) co_await sleep_for(5ms);
    co_return 7;  // stopped between entries: finishes as on success
  };
  // A stop requested before the job is withdrawn by the job command.
  EXPECT_EQ(run("stop_upload").text, "null");
  EXPECT_TRUE(context.state->stop_flag->load());

  Call upload;
  ASSERT_TRUE(dispatch_command(context, upload.make("start_upload", {{"config", upload_config()}})));
  job_started.get_future().get();
  EXPECT_TRUE(flag_was_clear);
  EXPECT_TRUE(same_flag);
  EXPECT_TRUE(slot_clear);
  // The job is still looping, so no answer may be there yet.
  EXPECT_EQ(upload.future.wait_for(30ms), std::future_status::timeout);

  // stop_upload answers at once and the page waits see it through the published slot.
  EXPECT_EQ(run("stop_upload").text, "null");
  EXPECT_TRUE(is_stop_requested());
  EXPECT_EQ(upload.get().text, R"({"success":true,"count":7,"error":null})");
  // The flag stays set after the job has ended; a second stop changes nothing.
  EXPECT_TRUE(context.state->stop_flag->load());
  EXPECT_EQ(run("stop_upload").text, "null");
  EXPECT_TRUE(context.state->stop_flag->load());
}

// The page that started a job (or a contract fetch, which counts as one) is gone. The job is ended
// as at the application's end: what it waits on (a browser call, a transfer) ends at once with the
// reason, its page waits see the stop flag, and nothing it sends from then on reaches the page that
// replaced it. Whatever starts next (a job or a contract fetch of the reloaded page) waits, with
// one log line, until that job has ended, since it clears the flag the old job still reads; a stop
// the user asks for meanwhile stands, and the new job starts with it set. Should the reloaded page
// go too while the command waits, the command belongs to it and ends without running.
TEST_F(DispatchTest, AJobOfAGonePageIsEndedAndWhatStartsNextWaitsForItsEndKeepingAStopAskedMeanwhile) {
  const std::vector<std::pair<std::string, json>> commands = {
      {"start_upload", {{"config", upload_config()}}},
      {"start_remove", {{"config", remove_config()}}},
      {"generate_billing", {{"config", billing_config()}}},
      {"fetch_contracts", {{"username", "u"}, {"password", "p"}}},
  };
  enum class Meanwhile { Nothing, Stop, PageGoneToo };
  // Two old commands, four next commands and three cases of what happens meanwhile give 24 runs.
  for (const std::string old_command : {"start_upload", "fetch_contracts"}) {
    for (const auto& [next, args] : commands) {
      for (const Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::Stop, Meanwhile::PageGoneToo}) {
        SCOPED_TRACE(old_command + " ended, then " + next +
                     (meanwhile == Meanwhile::Stop          ? ", stop pressed while it waits"
                      : meanwhile == Meanwhile::PageGoneToo ? ", its own page gone while it waits"
                                                            : ""));
        // A fresh state and app for each run keep flags, jobs and log lines of earlier runs out of
        // this one.
        context.state = std::make_shared<AppState>();
        app = std::make_shared<testing::RecordingApp>();
        context.app = app;
        std::mutex lock;
        std::vector<std::string> events;
        auto note = [&](std::string event) {
          std::lock_guard guard(lock);
          events.push_back(std::move(event));
        };
        auto seen = [&] {
          std::lock_guard guard(lock);
          return events;
        };
        std::promise<void> old_started;
        std::promise<void> old_cut;
        std::promise<void> release_old;
        // Shared, so the coroutine can poll readiness with wait_for(0s) without taking the result.
        std::shared_future<void> released = release_old.get_future().share();
        std::atomic<int> started{0};

        // The old job waits on something only its end can cut short (a browser call in flight),
        // then still has work to do (closing its browser, sending a last line) until the test lets
        // it go.
        auto old_job = [&](AppHandlePtr job_app, StopFlag stop) -> Task<Result<std::uint64_t>> {
          // The end signal is read from the job's own executor; the old job polls it until the
          // page's end is requested.
          auto& ending = end_signal_of(co_await boost::asio::this_coro::executor);
          note("old started");
          old_started.set_value();
          while (!ending.requested()) co_await sleep_for(5ms);
          note("old ended: " + ending.reason() + (stop->load() ? ", flag set" : ", flag clear"));
          old_cut.set_value();
          while (released.wait_for(0s) != std::future_status::ready) co_await sleep_for(5ms);
          job_app->emit("log", "a late line of the old job");
          co_return fail(ending.reason());
        };
        // The new job's first check of the flag.
        auto next_job = [&](StopFlag stop) -> Task<Result<std::uint64_t>> {
          const bool ended = end_signal_of(co_await boost::asio::this_coro::executor).requested();
          note(std::string(stop->load() ? "next stopped at its first check" : "next runs") + (ended ? " (ended)" : ""));
          co_return 2;
        };
        auto job = [&](AppHandlePtr job_app, StopFlag stop) {
          // The first job started in a run, by any service, is the old job; every later one is
          // next_job.
          return started++ == 0 ? old_job(std::move(job_app), std::move(stop)) : next_job(std::move(stop));
        };
        services->upload_job = [&](AppHandlePtr job_app, UploadConfig, StopFlag stop, PortalSettings) {
          return job(std::move(job_app), std::move(stop));
        };
        services->remove_job = [&](AppHandlePtr job_app, RemoveConfig, StopFlag stop, PortalSettings) {
          return job(std::move(job_app), std::move(stop));
        };
        services->billing_job = [&](AppHandlePtr job_app, BillingConfig, StopFlag stop, PortalSettings) {
          return job(std::move(job_app), std::move(stop));
        };
        services->fetch_contracts = [&](AppHandlePtr job_app, std::string, std::string,
                                        PortalSettings) -> Task<Result<std::string>> {
          // fetch_contracts receives no flag parameter, so the fake passes the state's current
          // flag to the shared job.
          auto counted = co_await job(std::move(job_app), context.state->stop_flag);
          if (!counted) co_return fail(counted.error());
          co_return std::string("[]");
        };

        // The old command gets its matching arguments: index 3 holds the fetch arguments, index 0
        // the upload config.
        const json old_args = old_command == "fetch_contracts" ? commands[3].second : commands[0].second;
        Call old_call;
        ASSERT_TRUE(dispatch_command(context, old_call.make(old_command, old_args)));
        old_started.get_future().get();
        // Returns true because a job of the gone page was running.
        EXPECT_TRUE(end_jobs_of_a_gone_page(context));
        old_cut.get_future().get();
        // Ending the page's job sets the shared flag, which the old job's "flag set" note
        // confirms.
        EXPECT_TRUE(context.state->stop_flag->load());

        Call next_call;
        ASSERT_TRUE(dispatch_command(context, next_call.make(next, args)));
        // The new command says that it waits, and waits: the old job has not ended.
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        // Waits up to 20 s for the single waiting line the new command sends.
        while (app->lines().empty()) {
          ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the new command never said it waits";
          std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(app->lines(), std::vector<std::string>{"Waiting for the previous page's job to end..."});
        EXPECT_EQ(next_call.future.wait_for(0s), std::future_status::timeout);
        if (meanwhile == Meanwhile::Stop) EXPECT_EQ(run("stop_upload").text, "null");
        // The old job is still ending: the page's end finds it again.
        if (meanwhile == Meanwhile::PageGoneToo) EXPECT_TRUE(end_jobs_of_a_gone_page(context));
        release_old.set_value();

        const Answer old_answer = old_call.get();
        // A fetch answers with a bare error string, while job commands answer with a result
        // object.
        if (old_command == "fetch_contracts") {
          EXPECT_EQ(old_answer.error(), "the page that started the job is gone");
        } else {
          EXPECT_EQ(old_answer.text, R"({"success":false,"count":0,"error":"the page that started the job is gone"})");
        }
        const Answer answer = next_call.get();
        std::vector<std::string> expected = {"old started", "old ended: the page that started the job is gone, flag set"};
        if (meanwhile == Meanwhile::PageGoneToo) {
          // Ended with its page, without running: its answer goes to no page.
          if (next == "fetch_contracts") {
            EXPECT_EQ(answer.error(), "the page that started the job is gone");
          } else {
            EXPECT_EQ(answer.text, R"({"success":false,"count":0,"error":"the page that started the job is gone"})");
          }
        } else {
          EXPECT_TRUE(answer.ok) << answer.text;
          expected.push_back(meanwhile == Meanwhile::Stop ? "next stopped at its first check" : "next runs");
        }
        EXPECT_EQ(seen(), expected);
        // With Nothing, the next job clears the flag. With Stop, the stop stands. With
        // PageGoneToo, the second end set the flag and no job cleared it.
        EXPECT_EQ(context.state->stop_flag->load(), meanwhile != Meanwhile::Nothing);
        // The old job's late line went nowhere.
        EXPECT_EQ(app->lines(), std::vector<std::string>{"Waiting for the previous page's job to end..."});
        // Nothing runs any more: a later page death has no job to end and leaves the flag alone.
        EXPECT_FALSE(end_jobs_of_a_gone_page(context));
        EXPECT_EQ(context.state->stop_flag->load(), meanwhile != Meanwhile::Nothing);
      }
    }
  }
}

// A stop asked for before a command began is withdrawn by it, also when the command had to wait
// for a gone page's job; and with nothing to wait for, no line is sent.
TEST_F(DispatchTest, AStopAskedBeforeTheCommandBeganIsWithdrawnWhetherOrNotItWaited) {
  for (const bool gone_page_job : {false, true}) {
    SCOPED_TRACE(gone_page_job ? "after a gone page's job" : "nothing to wait for");
    context.state = std::make_shared<AppState>();
    app = std::make_shared<testing::RecordingApp>();
    context.app = app;
    std::promise<void> old_started;
    std::promise<void> release_old;
    std::shared_future<void> released = release_old.get_future().share();
    // Starting at 1 when there is no gone-page job makes the first upload call take the next-job
    // branch.
    std::atomic<int> uploads{gone_page_job ? 0 : 1};  // the first upload is the gone page's
    std::atomic<bool> next_saw_stop{true};
    services->upload_job = [&](AppHandlePtr, UploadConfig, StopFlag stop, PortalSettings) -> Task<Result<std::uint64_t>> {
      if (uploads++ == 0) {
        old_started.set_value();
        while (released.wait_for(0s) != std::future_status::ready) co_await sleep_for(5ms);
        co_return 1;
      }
      next_saw_stop = stop->load();
      co_return 2;
    };
    Call old_call;
    if (gone_page_job) {
      ASSERT_TRUE(dispatch_command(context, old_call.make("start_upload", {{"config", upload_config()}})));
      old_started.get_future().get();
      EXPECT_TRUE(end_jobs_of_a_gone_page(context));
    }
    EXPECT_EQ(run("stop_upload").text, "null");  // asked for before the next command
    Call next_call;
    ASSERT_TRUE(dispatch_command(context, next_call.make("start_upload", {{"config", upload_config()}})));
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // A line is awaited only when there is an old job to wait for. Otherwise the next command runs
    // at once.
    while (gone_page_job && app->lines().empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the new command never said it waits";
      std::this_thread::sleep_for(5ms);
    }
    release_old.set_value();
    EXPECT_TRUE(next_call.get().ok);
    if (gone_page_job) {
      EXPECT_TRUE(old_call.get().ok);
    }
    // The stop asked for before start_upload was withdrawn in both cases.
    EXPECT_FALSE(next_saw_stop);
    // One line ("Waiting...") when the command waited, none otherwise.
    EXPECT_EQ(app->lines().size(), gone_page_job ? 1u : 0u);
  }
}

TEST_F(DispatchTest, ShutdownStopsTheRunningJobsAndWaitsForTheirAnswersBeforeTheWorkersStop) {
  std::latch started(2);
  std::atomic<int> finished{0};
  auto until_stopped = [&](StopFlag stop) -> Task<Result<std::uint64_t>> {
    started.count_down();
    while (!stop->load()) co_await sleep_for(5ms);
    // The extra 20 ms after the stop checks that shutdown waits for the job's whole end, not only
    // until the job sees the flag.
    co_await sleep_for(20ms);  // the job still closes its browser after it has seen the stop
    ++finished;
    co_return 3;
  };
  services->upload_job = [&](AppHandlePtr, UploadConfig, StopFlag stop, PortalSettings) { return until_stopped(stop); };
  services->billing_job = [&](AppHandlePtr, BillingConfig, StopFlag stop, PortalSettings) { return until_stopped(stop); };
  // Obtained before any job is dispatched and kept in scope until the test ends.
  auto stop_jobs = stop_jobs_at_shutdown(context);

  Call upload;
  Call billing;
  ASSERT_TRUE(dispatch_command(context, upload.make("start_upload", {{"config", upload_config()}})));
  ASSERT_TRUE(dispatch_command(context, billing.make("generate_billing", {{"config", billing_config()}})));
  started.wait();
  // shut_down must return only after both jobs have finished and been answered, which the checks
  // below confirm without waiting.
  runtime.shut_down();
  // Both jobs ran to their ends and were answered before the shutdown returned.
  EXPECT_EQ(finished.load(), 2);
  ASSERT_EQ(upload.future.wait_for(0s), std::future_status::ready);
  ASSERT_EQ(billing.future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(upload.future.get().text, R"({"success":true,"count":3,"error":null})");
  EXPECT_EQ(billing.future.get().text, R"({"success":true,"count":3,"error":null})");
  EXPECT_TRUE(context.state->stop_flag->load());
}

TEST_F(DispatchTest, TwoFetchesInQuickSuccessionBothRun) {
  std::latch both_running(2);
  services->fetch_contracts = [&](AppHandlePtr, std::string username, std::string,
                                  PortalSettings) -> Task<Result<std::string>> {
    // If the two fetches ran one after the other, this would block and get() would fail after 20
    // s.
    both_running.arrive_and_wait();  // only returns when the other fetch runs at the same time
    co_return json::array({{{"value", username}, {"name", "n"}}}).dump();
  };
  Call first, second;
  ASSERT_TRUE(dispatch_command(context, first.make("fetch_contracts", {{"username", "a"}, {"password", "p"}})));
  ASSERT_TRUE(dispatch_command(context, second.make("fetch_contracts", {{"username", "b"}, {"password", "p"}})));
  // The dumped object lists name before value because nlohmann::json keeps object keys sorted.
  EXPECT_EQ(first.get().text, R"([{"name":"n","value":"a"}])");
  EXPECT_EQ(second.get().text, R"([{"name":"n","value":"b"}])");
}

TEST_F(DispatchTest, CommandFailuresAreAnsweredWithTheirTextUnchanged) {
  services->validate_excel = [](const std::string&) -> Result<std::uint64_t> {
    // A non-ASCII error text must reach the caller byte for byte.
    return fail("ไม่พบคอลัมน์ 'เลขเรื่องเซอร์เวย์'");
  };
  services->delete_credentials = []() -> Result<std::string> { return fail("Delete credentials failed: locked"); };
  services->save_config = [](AppHandle&, const AppConfig&) -> Result<std::string> { return fail("No app data dir"); };
  services->fetch_contracts = [](AppHandlePtr, std::string, std::string, PortalSettings) -> Task<Result<std::string>> {
    co_return fail("Stopped by user");
  };
  EXPECT_EQ(run("validate_excel", {{"path", "/missing.xlsx"}}).error(), "ไม่พบคอลัมน์ 'เลขเรื่องเซอร์เวย์'");
  // delete_credentials ignores its arguments, so the extra key does not cause a refusal.
  EXPECT_EQ(run("delete_credentials", {{"anything", 1}}).error(), "Delete credentials failed: locked");
  EXPECT_EQ(run("save_config", {{"config", json::object()}}).error(), "No app data dir");
  EXPECT_EQ(run("fetch_contracts", {{"username", "u"}, {"password", "p"}}).error(), "Stopped by user");
}

TEST_F(DispatchTest, ACommandBodyThatThrowsIsStillAnsweredOnce) {
  services->load_config = [](AppHandle&) -> Result<std::string> { throw std::runtime_error("cannot read"); };
  auto answer = run("load_config");
  EXPECT_FALSE(answer.ok);
  // A thrown exception becomes a rejection whose text is "Command <name> failed: " followed by the
  // exception text.
  EXPECT_EQ(answer.error(), "Command load_config failed: cannot read");
}

TEST(ResolverTest, AnswersExactlyOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::pair<bool, std::string>> answers;
  {
    Resolver resolver("x", [&](bool ok, std::string text) { answers.emplace_back(ok, text); });
    // Only the first answer is delivered; the later reject and resolve_json calls are ignored.
    resolver.resolve_json("[1]");
    resolver.reject("late");
    resolver.resolve_json("2");
  }
  {
    Resolver dropped("dropped_cmd", [&](bool ok, std::string text) { answers.emplace_back(ok, text); });
    // The moved-from resolver does not answer. Only moved answers when it is destroyed, rejecting
    // with a JSON string that names the command, so the callback runs twice in all.
    Resolver moved = std::move(dropped);
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string("[1]")));
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(answers[1].second, R"("Command dropped_cmd ended without an answer")");
}

}  // namespace
}  // namespace morvane
