// morvane-harness: runs one application command through the command dispatcher on the same
// runtime as the window application, without a window (test tooling).
//
//   morvane-harness [--portal-origin URL] COMMAND [JSON-ARGS]
//
// Standard output: one line "log <json-string>" per "log" event, then exactly one final line,
// "ok <json-value>" for the reply or "err <json-string>" for a refusal. Exit status 0 for ok,
// 1 for err, 2 for a usage error. A line "stop" on standard input invokes stop_upload. SIGTERM
// or SIGINT ends the run as closing the window ends the application: the command is told to
// stop, its final line is still printed, and the exit status is 0. The application-data folder
// follows XDG_DATA_HOME as in the application.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/signal_set.hpp>

#include "browser/emit_log.hpp"
#include "commands/dispatch.hpp"
#include "commands/real_services.hpp"

namespace {

using namespace morvane;

// Prints "log" events; after the final line nothing more is printed.
class PrintingApp final : public AppHandle {
 public:
  bool emit(std::string_view event, const nlohmann::json& payload) override {
    if (event != LOG_EVENT) return true;
    return print("log " + to_json_text(payload));
  }
  bool print(const std::string& line, bool final_line = false) {
    std::lock_guard guard(lock_);
    if (closed_) return false;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    closed_ = final_line;
    return true;
  }

 private:
  std::mutex lock_;
  bool closed_ = false;
};

// What the main thread waits for: the command's answer, or a signal to end.
class Outcome {
 public:
  void answer(bool ok, std::string text) {
    std::lock_guard guard(lock_);
    answer_.emplace(ok, std::move(text));
    changed_.notify_all();
  }
  void signal() {
    std::lock_guard guard(lock_);
    signalled_ = true;
    changed_.notify_all();
  }
  // Blocks until an answer or a signal arrived; true for a signal that came first.
  bool wait_answer_or_signal() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return answer_ || signalled_; });
    return !answer_;
  }
  std::optional<std::pair<bool, std::string>> answer() {
    std::lock_guard guard(lock_);
    return answer_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<std::pair<bool, std::string>> answer_;
  bool signalled_ = false;
};

int usage(const std::string& problem) {
  std::cerr << "morvane-harness: " << problem << "\n"
            << "usage: morvane-harness [--portal-origin URL] COMMAND [JSON-ARGS]\n";
  return 2;
}

// Reads standard input line by line until `done`; "stop" invokes stop_upload.
void watch_stdin(const CommandContext& context, const std::atomic<bool>& done) {
  std::string pending;
  while (!done.load()) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&fd, 1, 100);
    if (ready <= 0) continue;
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return;  // end of input: nothing more can arrive
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "stop") {
        Invocation stop;
        stop.command = "stop_upload";
        stop.resolver = Resolver("stop_upload", [](bool, std::string) {});
        dispatch_command(context, std::move(stop));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  PortalSettings portal = PortalSettings::built_in();
  int i = 1;
  std::string origin_prefix = "--portal-origin=";
  if (i < argc && std::string(argv[i]) == "--portal-origin") {
    if (i + 1 >= argc) return usage("--portal-origin needs a URL");
    portal.origin = argv[i + 1];
    i += 2;
  } else if (i < argc && std::string(argv[i]).rfind(origin_prefix, 0) == 0) {
    portal.origin = std::string(argv[i]).substr(origin_prefix.size());
    ++i;
  }
  if (i >= argc) return usage("missing COMMAND");
  std::string command = argv[i++];
  if (!command.empty() && command[0] == '-') return usage("unknown option " + command);
  nlohmann::json args = nlohmann::json::object();
  if (i < argc) {
    args = nlohmann::json::parse(argv[i++], nullptr, false);
    if (args.is_discarded() || !args.is_object()) return usage("JSON-ARGS must be a JSON object");
  }
  if (i < argc) return usage("unexpected argument " + std::string(argv[i]));
  if (portal.origin.empty()) return usage("--portal-origin needs a URL");
  while (!portal.origin.empty() && portal.origin.back() == '/') portal.origin.pop_back();

  Outcome outcome;
  Runtime runtime;
  auto app = std::make_shared<PrintingApp>();
  CommandContext context;
  context.executor = runtime.executor();
  context.app = app;
  context.portal = portal;
  context.services = std::make_shared<CommandServices>(real_command_services());
  auto stop_jobs = stop_jobs_at_shutdown(context);

  boost::asio::signal_set signals(runtime.executor(), SIGTERM, SIGINT);
  signals.async_wait([&outcome](boost::system::error_code ec, int) {
    if (!ec) outcome.signal();
  });

  Invocation invocation;
  invocation.command = command;
  invocation.args = std::move(args);
  invocation.resolver = Resolver(command, [&outcome](bool ok, std::string text) { outcome.answer(ok, std::move(text)); });

  std::atomic<bool> done{false};
  std::thread stdin_watcher([&] { watch_stdin(context, done); });
  dispatch_or_reject(context, std::move(invocation));
  const bool signalled = outcome.wait_answer_or_signal();
  // The same order as the window's close: the command is told to stop and runs to its end (its
  // answer still comes), then the runtime stops.
  if (signalled) runtime.shut_down();
  done = true;
  stdin_watcher.join();
  auto answer = outcome.answer();
  if (answer) app->print((answer->first ? "ok " : "err ") + answer->second, true);
  if (signalled) return 0;
  return answer && answer->first ? 0 : 1;
}
