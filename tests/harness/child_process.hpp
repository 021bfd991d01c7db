/*
 * Starts a program with its standard input and output connected to pipes, so a test can talk to it
 * line by line. The constructor forks and execs the program. write_line and close_input feed the
 * child's input. read_line pulls bytes into buffer_ and hands them out one line at a time;
 * read_until and rest are loops over read_line and share that buffer and its deadline handling.
 * wait reaps the child once and keeps the status in status_, which the destructor checks to decide
 * whether it must still kill and reap. binary_dir locates the built programs.
 */
#pragma once
// A child program for tests: its standard input and output as pipes, lines read with a time-out,
// its exit status. Killed when the object goes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::testing {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
    int in[2], out[2];
    // Both pipes are close-on-exec, so the child keeps no stray pipe ends after exec; dup2 below
    // makes copies without that flag, so only standard input and output survive into the program.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Asks the kernel to kill the child when its parent dies, so a crashed test leaves no
      // program running.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      // execv does no PATH search, so argv[0] must be a path to the program; the same string is
      // also passed as the program's own argv[0].
      execv(args[0], args.data());
      // Reached only when execv failed; wait then reports 127.
      _exit(127);
    }
    // The parent closes the child's ends; an open write end in the parent would keep read from
    // ever seeing end of output.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~ChildProcess() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // A value in status_ means wait already reaped the child; otherwise it is killed and reaped
    // here so no zombie is left behind.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write to child failed");
  }
  // Closing standard input gives the child end of input; repeated calls do nothing more.
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The next line of standard output, or none at end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Buffered lines are returned before the deadline is looked at, so even a zero or negative
      // timeout still hands out complete lines already read.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      // Time-out, error and interruption all loop back, where the deadline check ends the call
      // once time is up.
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      // End of output or a read error closes the pipe for good; a last line without a newline,
      // such as "ok null" followed by exit, is returned as it is, and later calls return none.
      if (n <= 0) {
        close(out_);
        out_ = -1;
        if (buffer_.empty()) return std::nullopt;
        std::string rest = std::move(buffer_);
        buffer_.clear();
        return rest;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads lines until one starts with `prefix`; the lines before it go to `skipped`.
  std::optional<std::string> read_until(const std::string& prefix, std::chrono::milliseconds timeout,
                                        std::vector<std::string>* skipped = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = read_line(left);
      if (!line) return std::nullopt;
      // rfind at position 0 is a starts-with test.
      if (line->rfind(prefix, 0) == 0) return line;
      if (skipped) skipped->push_back(*line);
    }
  }

  // All remaining output lines (until the child closes its output).
  std::vector<std::string> rest(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each call gets the time left, possibly negative; read_line then still returns buffered
    // lines, so the loop ends at end of output or when nothing is buffered after the deadline.
    while (auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now())))
      lines.push_back(*line);
    return lines;
  }

  // Exit status (128 + signal for a killed child); none after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int raw = 0;
      pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        // A child killed by SIGKILL (signal 9) gives 137; one whose exec failed gives 127.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
      }
      // The deadline is checked only after a waitpid attempt, so even a zero timeout reaps a child
      // that has already exited.
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      usleep(20000);
    }
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// Directory of the built programs: a non-empty MORVANE_BINARY_DIR, else the compile-time default
// when one is defined, else an error.
inline std::string binary_dir() {
  const char* dir = std::getenv("MORVANE_BINARY_DIR");
  if (dir && *dir) return dir;
#ifdef MORVANE_BINARY_DIR_DEFAULT
  return MORVANE_BINARY_DIR_DEFAULT;
#else
  throw std::runtime_error("MORVANE_BINARY_DIR is not set (run the tests through ctest)");
#endif
}

}  // namespace morvane::testing
