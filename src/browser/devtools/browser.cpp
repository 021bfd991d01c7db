#include "browser/devtools/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/process_alive.hpp"

extern char** environ;

namespace morvane::devtools {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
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

constexpr std::string_view SCRATCH_PREFIX = "morvane-";
// The file in a launch folder whose lock its run holds for its whole life: a sweep removes only a
// folder whose lock it can take, so a live run that merely looks dead (its process id is another
// PID namespace's, in a container that shares TMPDIR) keeps its folder.
constexpr std::string_view SCRATCH_LOCK_NAME = "lock";
constexpr std::string_view SCRATCH_PROFILE_NAME = "profile";

// What Chrome makes in its TMPDIR: "<prefix>XXXXXX/SingletonSocket", a socket whose whole path
// must fit in a socket address (107 bytes and the NUL). The prefix is the brand's: these are the
// brands find_chrome_path tries (Google Chrome, then Chromium).
constexpr std::array<std::string_view, 2> CHROME_TEMP_PREFIXES = {"com.google.Chrome.", "org.chromium.Chromium."};
// A link in a dead profile must never name a live run's launch folder as Chrome's.
static_assert(std::ranges::none_of(CHROME_TEMP_PREFIXES,
                                   [](std::string_view prefix) { return prefix.starts_with(SCRATCH_PREFIX); }));
constexpr std::size_t LONGEST_CHROME_TEMP_PREFIX =
    std::ranges::max(CHROME_TEMP_PREFIXES, {}, &std::string_view::size).size();
constexpr std::size_t CHROME_TEMP_RANDOM = 6;
constexpr std::string_view CHROME_SOCKET_NAME = "SingletonSocket";
constexpr std::size_t SOCKET_PATH_MAX = sizeof(sockaddr_un{}.sun_path) - 1;
constexpr std::size_t LONGEST_TEMP_ROOT =
    SOCKET_PATH_MAX - (1 + LONGEST_CHROME_TEMP_PREFIX + CHROME_TEMP_RANDOM + 1 + CHROME_SOCKET_NAME.size());

// The temporary folder as users set it: the first of the variables the standard library reads
// that is set and not empty (an empty one counts as unset, as most programs read it), else /tmp.
std::string temp_folder_setting() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = ::secure_getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

// The temporary folder as Chrome gets it: absolute, without "." or ".." parts, repeated or
// trailing slashes, so that its length is the one Chrome's socket path starts with, and so that
// Chrome can use it: Chrome opens no path with a ".." part, and would leave each temporary file it
// made there behind. Normalised by its text, as a shell's `cd` reads "..".
Result<std::filesystem::path> temp_root() {
  std::error_code ec;
  auto root = std::filesystem::absolute(temp_folder_setting(), ec);
  if (ec) return fail("temporary folder: " + ec.message());
  std::string text = root.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto status = std::filesystem::status(text, ec);
  if (ec) return fail("temporary folder: " + ec.message());
  if (!std::filesystem::is_directory(status))
    return fail("temporary folder: " + std::make_error_code(std::errc::not_a_directory).message());
  if (text.size() > LONGEST_TEMP_ROOT) {
    return fail("TMPDIR \"" + text + "\" is " + std::to_string(text.size()) + " bytes long, over the " +
                std::to_string(LONGEST_TEMP_ROOT) + " that leave room for Chrome's singleton socket (a socket path " +
                "holds at most " + std::to_string(SOCKET_PATH_MAX) + " bytes)");
  }
  return std::filesystem::path(text);
}

// A launch folder made, and the descriptor whose lock marks it as in use.
struct ScratchDir {
  std::filesystem::path path;
  int lock_fd = -1;
};

// "morvane-PID-XXXXXX" in `root`, private to us (mkdtemp makes it 0700): first its lock file,
// locked, then "profile". A sweep takes a folder with a profile for one whose lock was taken.
// The descriptor is close-on-exec: Chrome must not hold the lock past its launcher.
Result<ScratchDir> make_scratch_dir(const std::filesystem::path& root) {
  std::string pattern = (root / (std::string(SCRATCH_PREFIX) + std::to_string(current_process_id()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string("profile folder: ") + std::strerror(errno));
  ScratchDir scratch{pattern, -1};
  auto undo = [&scratch](const std::string& error) {
    close_fd(scratch.lock_fd);
    std::error_code ec;
    std::filesystem::remove_all(scratch.path, ec);
    return fail("profile folder: " + error);
  };
  scratch.lock_fd = ::open((scratch.path / SCRATCH_LOCK_NAME).c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (scratch.lock_fd < 0 || ::flock(scratch.lock_fd, LOCK_EX | LOCK_NB) != 0) return undo(std::strerror(errno));
  if (::mkdir((scratch.path / SCRATCH_PROFILE_NAME).c_str(), 0700) != 0) return undo(std::strerror(errno));
  return scratch;
}

// The process id in a scratch folder's name, when the name is one.
std::optional<std::int64_t> scratch_owner(const std::string& name) {
  if (!name.starts_with(SCRATCH_PREFIX)) return std::nullopt;
  const std::string rest = name.substr(SCRATCH_PREFIX.size());
  const auto dash = rest.find('-');
  if (dash == std::string::npos || rest.size() - dash - 1 != 6) return std::nullopt;
  return parse_process_id(std::string_view(rest).substr(0, dash));
}

// A real folder (not a link) owned by this user.
bool own_real_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// A run makes its lock and profile within moments of its folder: one left without a profile for
// longer (its folder unchanged since) was left by a run killed before it got there.
constexpr std::chrono::minutes UNFINISHED_FOLDER_AGE{1};

bool unchanged_for(const struct stat& info, std::chrono::seconds age) {
  return std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) > age;
}

// The lock of a launch folder whose run is over, taken: a descriptor to close once the folder is
// gone (-1 when the folder has no lock file), or nothing when the folder is to be kept. Kept are
// anything but a real folder of ours, a folder without its profile yet that is younger than
// UNFINISHED_FOLDER_AGE (its run may be between making the folder and locking it: the profile is
// made after the lock is taken), and one whose lock a run holds. A folder with a profile and no
// lock file was made by a build that kept none, and its run cannot be holding one: it goes, as
// such folders always did; so does an older one without a profile and with no lock or a free one.
// Links are never followed.
std::optional<int> take_abandoned_lock(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  std::optional<int> taken;
  struct stat folder_info {};
  struct stat info {};
  const std::string profile(SCRATCH_PROFILE_NAME);
  const std::string lock_name(SCRATCH_LOCK_NAME);
  // The profile first: once it exists, its run's lock was taken. Without it, only an old folder's
  // lock is tried.
  if (::fstat(dir, &folder_info) == 0 && S_ISDIR(folder_info.st_mode) && folder_info.st_uid == ::geteuid() &&
      (::fstatat(dir, profile.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
       unchanged_for(folder_info, UNFINISHED_FOLDER_AGE))) {
    int lock = ::openat(dir, lock_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lock < 0) {
      if (errno == ENOENT) taken = -1;
    } else if (::fstat(lock, &info) == 0 && S_ISREG(info.st_mode) && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      taken = lock;
    } else {
      ::close(lock);
    }
  }
  ::close(dir);
  return taken;
}

// "<prefix>XXXXXX": one of the brands' prefixes, then exactly mkdtemp's six letters, ASCII only,
// whatever the locale says. Any other name may be the user's own folder.
bool chrome_temp_name(const std::string& name) {
  return std::ranges::any_of(CHROME_TEMP_PREFIXES, [&name](std::string_view prefix) {
    return name.size() == prefix.size() + CHROME_TEMP_RANDOM && name.starts_with(prefix) &&
           std::all_of(name.end() - CHROME_TEMP_RANDOM, name.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  });
}

// Whether a browser still answers on the singleton socket in `folder`: a live Chrome's folder
// stays whoever's profile names it. Reached through the folder opened without following links,
// and connected to only when it is a socket itself, so no link can point the check elsewhere.
// A folder that cannot be looked into counts as answering.
bool chrome_answers_in(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return true;
  const std::string name(CHROME_SOCKET_NAME);
  struct stat info {};
  bool answers = false;
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(info.st_mode)) {
    // The path through the open folder is short whatever the folder's own path is.
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      answers = true;
    } else {
      // A full backlog still means someone listens.
      answers = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                errno == EAGAIN || errno == EINPROGRESS;
      ::close(probe);
    }
  }
  ::close(dir);
  return answers;
}

// Chrome's own temporary folder in `temp_root`, found by the link its profile keeps to the socket
// inside. Only a folder of that form directly in `temp_root`, real and ours, and with no browser
// answering on its socket, is removed: the link names it, but the folder itself lies in a shared
// place.
void remove_chrome_temp_folder(const std::filesystem::path& profile, const std::filesystem::path& temp_root) {
  if (profile.empty() || temp_root.empty()) return;
  std::error_code ec;
  const auto socket = std::filesystem::read_symlink(profile / CHROME_SOCKET_NAME, ec);
  if (ec || socket.filename() != CHROME_SOCKET_NAME) return;
  const auto folder = socket.parent_path();
  if (folder.parent_path() != temp_root || !chrome_temp_name(folder.filename().string())) return;
  if (!own_real_folder(folder) || chrome_answers_in(folder)) return;
  std::filesystem::remove_all(folder, ec);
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
  // No tab of its own at start: the page the client opens is the only one, and Chrome is ready
  // sooner without a start-up tab's renderer to bring up first.
  line.push_back("--no-startup-window");
  return line;
}

// ---- the process -------------------------------------------------------------------------

struct Browser::Process {
  pid_t pid = -1;
  bool exited = false;                // reaped already: its id may name another process now
  std::filesystem::path temp_root;    // Chrome's TMPDIR
  std::filesystem::path scratch_dir;  // ours: the profile, removed at the end
  std::filesystem::path user_data_dir;
  int lock_fd = -1;                   // holds the launch folder's lock until the folder is gone

  ~Process() { terminate(); }

  // Reaps the browser if it has exited; true once it has.
  bool reap() {
    if (pid <= 0 || exited) return true;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid || (got < 0 && errno == ECHILD)) exited = true;
    return exited;
  }

  void terminate() {
    if (pid > 0) {
      // The whole group: the browser's helper processes go with it. The group outlives its
      // reaped leader while a helper is left in it.
      ::kill(-pid, SIGKILL);
      if (!exited) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      pid = -1;
    }
    if (!scratch_dir.empty()) {
      // Chrome is gone: what it did not remove itself (killed, it removes nothing) goes now.
      remove_chrome_temp_folder(user_data_dir, temp_root);
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir, ec);
      scratch_dir.clear();
      user_data_dir.clear();
    }
    close_fd(lock_fd);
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
Result<Spawned> spawn_chrome(const std::string& executable, const std::vector<std::string>& args,
                             const std::string& temp_dir) {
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
  // Chrome's own temporary files (its singleton socket among them) go where ours do.
  std::vector<std::string> env_storage;
  for (char** item = environ; item && *item; ++item)
    if (std::strncmp(*item, "TMPDIR=", 7) != 0) env_storage.emplace_back(*item);
  env_storage.push_back("TMPDIR=" + temp_dir);
  std::vector<char*> envp;
  for (auto& item : env_storage) envp.push_back(item.data());
  envp.push_back(nullptr);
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
    ::execvpe(argv[0], argv.data(), envp.data());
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
const std::filesystem::path& Browser::scratch_dir() const { return process_->scratch_dir; }

void remove_stale_scratch_dirs(const std::filesystem::path& temp_root) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(temp_root, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    auto owner = scratch_owner(entry.path().filename().string());
    if (!owner || process_alive(*owner)) continue;
    // Only our own real folders whose run is over: a shared temporary folder may hold anything of
    // anyone, and a process id may be another PID namespace's.
    auto lock = take_abandoned_lock(entry.path());
    if (!lock) continue;
    remove_chrome_temp_folder(entry.path() / SCRATCH_PROFILE_NAME, temp_root);
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
    close_fd(*lock);  // held while the folder went: no other sweep takes it meanwhile
  }
}

Task<Result<std::pair<Browser, Handler>>> Browser::launch(BrowserConfig config) {
  ignore_sigpipe_once();
  auto root = temp_root();
  if (!root) co_return fail(root.error());
  auto process = std::make_unique<Process>();
  auto scratch = make_scratch_dir(*root);
  if (!scratch) co_return fail(scratch.error());
  process->temp_root = *root;
  process->scratch_dir = scratch->path;
  process->user_data_dir = scratch->path / SCRATCH_PROFILE_NAME;
  process->lock_fd = scratch->lock_fd;
  // A killed run's folder holds its profile, session cookie included: it goes at the next launch.
  remove_stale_scratch_dirs(*root);

  auto spawned =
      spawn_chrome(config.executable, config.command_line(process->user_data_dir.string()), root->string());
  if (!spawned) co_return fail(spawned.error());  // `process` removes the folder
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

Task<Result<Page>> Browser::attach_new_page(std::string url) {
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
  co_return Page(std::make_shared<Session>(connection, target_id, session_id));
}

Task<Result<void>> Browser::enable_page_events(Page page) {
  // Neither waits for the other: both go out at once.
  json lifecycle = {{"enabled", true}};
  auto [enabled, lifecycle_on] =
      co_await (page.send("Page.enable") && page.send("Page.setLifecycleEventsEnabled", std::move(lifecycle)));
  if (!enabled) co_return fail(enabled.error());
  if (!lifecycle_on) co_return fail(lifecycle_on.error());
  co_return Result<void>{};
}

Task<Result<Page>> Browser::new_page(std::string url) {
  auto page = co_await attach_new_page(std::move(url));
  if (!page) co_return fail(page.error());
  auto enabled = co_await enable_page_events(*page);
  if (!enabled) co_return fail(enabled.error());
  co_return std::move(*page);
}

Task<Result<void>> Browser::close() {
  if (!connection_) co_return fail(CONNECTION_CLOSED);
  const auto deadline = std::chrono::steady_clock::now() + CLOSE_GRACE;
  auto closed = co_await connection_->call("", "Browser.close", json::object(), CLOSE_GRACE);
  // Chrome removes its own files on its way out; it is killed when the handle drops.
  if (process_) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!process_->reap() && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  if (!closed) co_return fail(closed.error());
  co_return Result<void>{};
}

}  // namespace morvane::devtools
