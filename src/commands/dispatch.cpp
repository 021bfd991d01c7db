#include "commands/dispatch.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "browser/stop_flag.hpp"
#include "core/end_scope.hpp"
#include "core/record_json.hpp"
#include "core/shutdown.hpp"

namespace morvane {
namespace {

using boost::asio::co_spawn;
using boost::asio::use_awaitable;

// How a job task that did not give a value ended, in words.
std::string describe_abnormal_end(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) return "task was cancelled";
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "task ended with an unknown exception";
  }
}

// Answers a store's reply or its refusal.
void answer(Invocation& call, Result<std::string> reply) {
  if (reply) {
    call.resolver.resolve_json(std::move(*reply));
  } else {
    call.resolver.reject(reply.error());
  }
}

std::string not_available(const Invocation& call) { return call.command + " is not available in this build"; }

// The job's own task. A named coroutine rather than a capturing lambda: g++ 12 destroys the
// captures of a coroutine lambda made inside another coroutine twice.
template <class Config>
Task<Result<std::uint64_t>> call_job(JobFunction<Config> job, AppHandlePtr app, Config config, StopFlag stop,
                                     PortalSettings portal) {
  if (!job) throw std::runtime_error("the job is not available in this build");
  co_return co_await job(std::move(app), std::move(config), std::move(stop), std::move(portal));
}

// The application handle of a job: once the page that started it is gone, nothing more of the job
// reaches the page that replaced it.
class PageBoundApp final : public AppHandle {
 public:
  PageBoundApp(AppHandlePtr app, std::shared_ptr<EndSignal> ending) : app_(std::move(app)), ending_(std::move(ending)) {}
  bool emit(std::string_view event, const nlohmann::json& payload) override {
    if (ending_->requested() && ending_->reason() == PAGE_GONE) return false;
    return app_->emit(event, payload);
  }

 private:
  AppHandlePtr app_;
  std::shared_ptr<EndSignal> ending_;
};

// A job (the contract fetch counts as one) in the roll from its clearing of the flag until it has
// ended, with the signal that ends it on its own: the end of the page that started it, or the
// application's. The job runs on executor(), which carries that signal, and sends through app().
class RunningJob {
 public:
  // Waits for a gone page's jobs to end first, then clears and publishes the flag; nothing when
  // the command's own page went meanwhile.
  static Task<std::optional<RunningJob>> begin(const CommandContext& context, CommandStart start) {
    const auto& state = context.state;
    auto ending = std::make_shared<EndSignal>(shutdown_signal(context.executor).ending());
    const auto admission = co_await after_gone_page_jobs(
        *context.app, [&] { return state->jobs.try_begin(*state->stop_flag, start, ending); });
    if (admission != JobRoll::Admission::begun) co_return std::nullopt;
    RunningJob running(context, std::move(ending));
    // A job that starts while the application closes must not clear the stop it was given.
    if (shutdown_signal(context.executor).requested()) state->stop_flag->store(true);
    reset_stop_flag(state->stop_flag);
    co_return std::move(running);
  }
  RunningJob(RunningJob&& other) noexcept = default;
  RunningJob& operator=(RunningJob&&) = delete;
  ~RunningJob() {
    if (state_) state_->jobs.end(ending_);
  }

  const Executor& executor() const { return executor_; }
  const AppHandlePtr& app() const { return app_; }

 private:
  RunningJob(const CommandContext& context, std::shared_ptr<EndSignal> ending)
      : state_(context.state),
        ending_(ending),
        executor_(with_end_signal(context.executor, ending)),
        app_(std::make_shared<PageBoundApp>(context.app, std::move(ending))) {}
  std::shared_ptr<AppState> state_;
  std::shared_ptr<EndSignal> ending_;
  Executor executor_;
  AppHandlePtr app_;
};

// Runs `job` as a task of its own, as a running job of the roll, and turns how it ended into the
// command's TaskResult.
template <class Config>
Task<TaskResult> run_job_task(const CommandContext& context, const JobFunction<Config>& job, Config config) {
  TaskResult result;
  const auto running = co_await RunningJob::begin(context, context.state->jobs.command_start());
  if (!running) {
    result.error = PAGE_GONE;
    co_return result;
  }
  std::exception_ptr abnormal;
  try {
    auto outcome = co_await co_spawn(
        running->executor(),
        call_job(job, running->app(), std::move(config), context.state->stop_flag, context.portal), use_awaitable);
    if (outcome) {
      result.success = true;
      result.count = *outcome;
    } else {
      result.error = outcome.error();
    }
  } catch (...) {
    abnormal = std::current_exception();
  }
  if (abnormal) {
    result = TaskResult{};
    result.error = "Task panicked: " + describe_abnormal_end(abnormal);
  }
  co_return result;
}

template <class Config>
using Decoder = Result<Config> (*)(const nlohmann::json&, std::string_view);

template <class Config>
Task<void> job_command(const CommandContext& context, Invocation& call, Decoder<Config> decode,
                       JobFunction<Config> CommandServices::*job) {
  auto config = decode(call.args, call.command);
  if (!config) {
    call.resolver.reject(config.error());
    co_return;
  }
  TaskResult result = co_await run_job_task(context, context.services.get()->*job, std::move(*config));
  call.resolver.resolve_json(task_result_reply(result));
}

Task<void> stop_upload(const CommandContext& context, Invocation& call) {
  context.state->jobs.request_stop(*context.state->stop_flag);
  call.resolver.resolve_json("null");
  co_return;
}

Task<void> validate_excel(const CommandContext& context, Invocation& call) {
  auto path = decode_string_arg(call.args, call.command, "path");
  if (!path) co_return call.resolver.reject(path.error());
  if (!context.services->validate_excel) co_return call.resolver.reject(not_available(call));
  auto count = context.services->validate_excel(*path);
  if (!count) co_return call.resolver.reject(count.error());
  call.resolver.resolve(*count);
}

// The contract fetch's own task. A named coroutine, for the reason given at call_job.
Task<Result<std::string>> call_fetch(const CommandServices& services, AppHandlePtr app, std::string username,
                                     std::string password, PortalSettings portal) {
  co_return co_await services.fetch_contracts(std::move(app), std::move(username), std::move(password),
                                              std::move(portal));
}

// The fetch belongs to the page that asked for it as a job does, whatever service stands behind
// it: it waits for a gone page's jobs, and its page's end cuts it short. It has left the roll when
// this returns, before its command answers.
Task<Result<std::string>> run_fetch_task(const CommandContext& context, std::string username, std::string password) {
  const auto running = co_await RunningJob::begin(context, context.state->jobs.command_start());
  if (!running) co_return fail(PAGE_GONE);
  co_return co_await co_spawn(
      running->executor(),
      call_fetch(*context.services, running->app(), std::move(username), std::move(password), context.portal),
      use_awaitable);
}

Task<void> fetch_contracts(const CommandContext& context, Invocation& call) {
  auto username = decode_string_arg(call.args, call.command, "username");
  if (!username) co_return call.resolver.reject(username.error());
  auto password = decode_string_arg(call.args, call.command, "password");
  if (!password) co_return call.resolver.reject(password.error());
  if (!context.services->fetch_contracts)
    co_return call.resolver.reject(not_available(call));
  auto list = co_await run_fetch_task(context, std::move(*username), std::move(*password));
  if (!list) co_return call.resolver.reject(list.error());
  call.resolver.resolve_json(std::move(*list));
}

Task<void> load_config(const CommandContext& context, Invocation& call) {
  if (!context.services->load_config) co_return call.resolver.reject(not_available(call));
  answer(call, context.services->load_config(*context.app));
}

Task<void> save_config(const CommandContext& context, Invocation& call) {
  auto config = decode_app_config_arg(call.args, call.command);
  if (!config) co_return call.resolver.reject(config.error());
  if (!context.services->save_config) co_return call.resolver.reject(not_available(call));
  answer(call, context.services->save_config(*context.app, *config));
}

Task<void> get_cached_contracts(const CommandContext& context, Invocation& call) {
  if (!context.services->get_cached_contracts) co_return call.resolver.reject(not_available(call));
  answer(call, context.services->get_cached_contracts(*context.app));
}

Task<void> save_credentials(const CommandContext& context, Invocation& call) {
  auto username = decode_string_arg(call.args, call.command, "username");
  if (!username) co_return call.resolver.reject(username.error());
  auto password = decode_string_arg(call.args, call.command, "password");
  if (!password) co_return call.resolver.reject(password.error());
  if (!context.services->save_credentials) co_return call.resolver.reject(not_available(call));
  answer(call, context.services->save_credentials(*username, *password));
}

Task<void> load_credentials(const CommandContext& context, Invocation& call) {
  if (!context.services->load_credentials) co_return call.resolver.reject(not_available(call));
  answer(call, context.services->load_credentials());
}

Task<void> delete_credentials(const CommandContext& context, Invocation& call) {
  if (!context.services->delete_credentials) co_return call.resolver.reject(not_available(call));
  answer(call, context.services->delete_credentials());
}

Task<void> start_upload(const CommandContext& context, Invocation& call) {
  return job_command<UploadConfig>(context, call, &decode_upload_config_arg,
                                   &CommandServices::upload_job);
}
Task<void> start_remove(const CommandContext& context, Invocation& call) {
  return job_command<RemoveConfig>(context, call, &decode_remove_config_arg,
                                   &CommandServices::remove_job);
}
Task<void> generate_billing(const CommandContext& context, Invocation& call) {
  return job_command<BillingConfig>(context, call, &decode_billing_config_arg,
                                    &CommandServices::billing_job);
}

// A body runs inside `guarded`, whose frame owns the context and the invocation it refers to.
using CommandBody = Task<void> (*)(const CommandContext&, Invocation&);

struct CommandEntry {
  std::string_view name;
  CommandBody body;
  bool takes_message;  // false: only the resolver goes to the task
};

// Matching order: by name length, then as listed.
constexpr std::array<CommandEntry, 12> COMMANDS{{
    {"stop_upload", &stop_upload, true},
    {"load_config", &load_config, true},
    {"save_config", &save_config, true},
    {"start_upload", &start_upload, true},
    {"start_remove", &start_remove, true},
    {"validate_excel", &validate_excel, true},
    {"fetch_contracts", &fetch_contracts, true},
    {"generate_billing", &generate_billing, true},
    {"save_credentials", &save_credentials, true},
    {"load_credentials", &load_credentials, false},
    {"delete_credentials", &delete_credentials, false},
    {"get_cached_contracts", &get_cached_contracts, true},
}};

// Whatever escapes a command body still answers the caller, once. The ticket keeps the runtime
// from stopping until the body has ended.
Task<void> guarded(CommandBody body, CommandContext context, Invocation call, ShutdownSignal::Ticket) {
  std::exception_ptr escaped;
  try {
    co_await body(context, call);
  } catch (...) {
    escaped = std::current_exception();
  }
  if (escaped && !call.resolver.answered()) {
    call.resolver.reject("Command " + call.command + " failed: " + describe_abnormal_end(escaped));
  }
}

}  // namespace

const std::array<std::string_view, 12> COMMAND_NAMES = [] {
  std::array<std::string_view, 12> names{};
  for (std::size_t i = 0; i < COMMANDS.size(); ++i) names[i] = COMMANDS[i].name;
  return names;
}();

bool dispatch_command(const CommandContext& context, Invocation&& invocation) {
  const std::string_view name = invocation.command;
  if (name.size() < 11 || name.size() > 20) return false;
  for (const auto& entry : COMMANDS) {
    if (entry.name.size() != name.size() || entry.name != name) continue;
    Invocation call = std::move(invocation);
    if (!entry.takes_message) call.args = nlohmann::json::object();
    auto ticket = shutdown_signal(context.executor).track();
    co_spawn(context.executor, guarded(entry.body, context, std::move(call), std::move(ticket)),
             boost::asio::detached);
    return true;
  }
  return false;
}

ShutdownSignal::Registration stop_jobs_at_shutdown(const CommandContext& context) {
  return shutdown_signal(context.executor).on_shutdown([state = context.state] { state->stop_flag->store(true); });
}

bool end_jobs_of_a_gone_page(const CommandContext& context) {
  return context.state->jobs.end_all(*context.state->stop_flag);
}

std::string command_not_found_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void dispatch_or_reject(const CommandContext& context, Invocation invocation) {
  if (dispatch_command(context, std::move(invocation))) return;
  invocation.resolver.reject(command_not_found_error(invocation.command));
}

}  // namespace morvane
