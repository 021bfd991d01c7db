#include "browser/devtools/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>


namespace morvane::devtools {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A write to a pipe whose reader has died must fail with EPIPE, not end the application.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

BrowserConfig::Builder BrowserConfig::builder() { return Builder(); }

Result<BrowserConfig> BrowserConfig::Builder::build() const {
  if (config_.executable.empty()) return fail("no Chrome executable path");
  if (has_nul(config_.executable)) return fail("Chrome executable path holds a NUL character");
  for (const auto& arg : config_.args) {
    if (arg.empty()) return fail("empty Chrome switch");
    if (has_nul(arg)) return fail("Chrome switch holds a NUL character");
  }
  return config_;
}

std::vector<std::string> BrowserConfig::command_line(const std::string& user_data_dir) const {
  std::vector<std::string> line = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + user_data_dir,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
  };
  // The sandbox cannot start as root; elsewhere it stays on.
  if (::geteuid() == 0) line.push_back("--no-sandbox");
  line.insert(line.end(), args.begin(), args.end());
  line.push_back("about:blank");
  return line;
}

// ---- the process -------------------------------------------------------------------------

struct Browser::Process {
  pid_t pid = -1;
  std::filesystem::path user_data_dir;

  ~Process() { terminate(); }

  void terminate() {
    if (pid > 0) {
      // The whole group: the browser's helper processes go with it.
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      pid = -1;
    }
    if (!user_data_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(user_data_dir, ec);
      user_data_dir.clear();
    }
  }
};

namespace {

struct Spawned {
  pid_t pid = -1;
  int write_fd = -1;  // our end of Chrome's fd 3
  int read_fd = -1;   // our end of Chrome's fd 4
};

// fork + exec with the pipe pair on fds 3 and 4. Between fork and exec only async-signal-safe
// calls are made: the application is multi-threaded.
Result<Spawned> spawn_chrome(const std::string& executable, const std::vector<std::string>& args) {
  int to_chrome[2] = {-1, -1};
  int from_chrome[2] = {-1, -1};
  int status_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&to_chrome[0], &to_chrome[1], &from_chrome[0], &from_chrome[1], &status_pipe[0], &status_pipe[1]})
      close_fd(*fd);
  };
  if (::pipe2(to_chrome, O_CLOEXEC) != 0 || ::pipe2(from_chrome, O_CLOEXEC) != 0 ||
      ::pipe2(status_pipe, O_CLOEXEC) != 0) {
    std::string error = std::strerror(errno);
    close_all();
    return fail("pipe: " + error);
  }
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  std::vector<std::string> storage;
  storage.push_back(executable);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& item : storage) argv.push_back(item.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    std::string error = std::strerror(errno);
    close_all();
    if (null_fd >= 0) ::close(null_fd);
    return fail("fork: " + error);
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the launcher is already gone
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Move the pipe ends above 10 first: were they already 3 or 4, dup2 would be a no-op and
    // leave close-on-exec set.
    int in = ::fcntl(to_chrome[0], F_DUPFD_CLOEXEC, 10);
    int out = ::fcntl(from_chrome[1], F_DUPFD_CLOEXEC, 10);
    int status_fd = status_pipe[1];
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) {
      int error = errno;
      (void)!::write(status_fd, &error, sizeof error);
      ::_exit(127);
    }
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);  // Chromium's stderr is noise; nobody would drain it
    }
    ::execvp(argv[0], argv.data());
    int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before the parent relies on it
  if (null_fd >= 0) ::close(null_fd);
  close_fd(to_chrome[0]);
  close_fd(from_chrome[1]);
  close_fd(status_pipe[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close_fd(status_pipe[0]);
  if (got > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    close_all();
    return fail(executable + ": " + std::strerror(child_errno));
  }
  return Spawned{pid, to_chrome[1], from_chrome[0]};
}

Result<std::filesystem::path> make_profile_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-chrome-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string("profile folder: ") + std::strerror(errno));
  return std::filesystem::path(pattern);
}

}  // namespace

Browser::Browser(std::unique_ptr<Process> process, std::shared_ptr<Connection> connection)
    : process_(std::move(process)), connection_(std::move(connection)) {}
Browser::Browser(Browser&&) noexcept = default;
Browser& Browser::operator=(Browser&& other) noexcept {
  if (this != &other) {
    if (connection_) connection_->shut_down(CONNECTION_CLOSED);
    process_ = std::move(other.process_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

Browser::~Browser() {
  if (connection_) connection_->shut_down(CONNECTION_CLOSED);
  process_.reset();
}

pid_t Browser::pid() const { return process_ ? process_->pid : -1; }
const std::filesystem::path& Browser::user_data_dir() const { return process_->user_data_dir; }

Task<Result<std::pair<Browser, Handler>>> Browser::launch(BrowserConfig config) {
  ignore_sigpipe_once();
  auto process = std::make_unique<Process>();
  auto profile = make_profile_dir();
  if (!profile) co_return fail(profile.error());
  process->user_data_dir = *profile;

  auto spawned = spawn_chrome(config.executable, config.command_line(profile->string()));
  if (!spawned) co_return fail(spawned.error());  // `process` removes the profile folder
  process->pid = spawned->pid;

  auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_shared<Connection>(executor, spawned->write_fd, spawned->read_fd, config.request_timeout);

  // The browser must answer before it counts as launched; a silent one is ended.
  const pid_t pid = process->pid;
  auto first = co_await connection->exchange_first("Browser.getVersion", config.launch_timeout, [pid] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  });
  if (!first) {
    connection->shut_down(CONNECTION_CLOSED);
    if (first.error() == CONNECTION_CLOSED) co_return fail("Chrome exited before its DevTools connection answered");
    co_return fail("DevTools connection did not answer: " + first.error());
  }
  Handler handler(connection);
  co_return std::pair<Browser, Handler>(Browser(std::move(process), connection), std::move(handler));
}

Task<Result<json>> Browser::send(std::string method, json params) {
  if (!connection_) co_return fail(CONNECTION_CLOSED);
  co_return co_await connection_->call("", std::move(method), std::move(params));
}

Task<Result<Page>> Browser::new_page(std::string url) {
  auto connection = connection_;
  if (!connection) co_return fail(CONNECTION_CLOSED);
  json create = {{"url", url}};
  auto created = co_await connection->call("", "Target.createTarget", std::move(create));
  if (!created) co_return fail(created.error());
  const std::string target_id = created->value("targetId", std::string());
  json attach = {{"targetId", target_id}, {"flatten", true}};
  auto attached = co_await connection->call("", "Target.attachToTarget", std::move(attach));
  if (!attached) co_return fail(attached.error());
  const std::string session_id = attached->value("sessionId", std::string());
  if (session_id.empty()) co_return fail("Target.attachToTarget gave no session");
  auto enabled = co_await connection->call(session_id, "Page.enable", json::object());
  if (!enabled) co_return fail(enabled.error());
  json lifecycle = {{"enabled", true}};
  auto lifecycle_on = co_await connection->call(session_id, "Page.setLifecycleEventsEnabled", std::move(lifecycle));
  if (!lifecycle_on) co_return fail(lifecycle_on.error());
  co_return Page(std::make_shared<Session>(connection, target_id, session_id));
}

Task<Result<void>> Browser::close() {
  auto closed = co_await send("Browser.close");
  if (!closed) co_return fail(closed.error());
  co_return Result<void>{};
}

}  // namespace morvane::devtools
