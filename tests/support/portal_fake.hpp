/*
 * Runs a Python fake of the portal as a child process for the lifetime of the object, and drives
 * it over HTTP. The constructor forks, points the child's stdout at a pipe and starts python3 with
 * port 0 and the JSON config. It then reads the first line the fake prints, expecting "listening
 * on <origin>", and takes the port from that origin. state, records, configure and reset each
 * build a fresh client to the control paths under /__fake and throw on any reply other than 200.
 * The destructor sends SIGTERM and reaps the child.
 */
#pragma once
// Starts tools/portal_fake/server.py on a free loopback port for one test (or suite) and stops
// it again; `state()` reads what the fake recorded, `configure()` changes its scenario.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace morvane::testing {

class PortalFake {
 public:
  explicit PortalFake(const nlohmann::json& config = nlohmann::json::object()) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the python process; only the copy that
    // dup2 makes on stdout stays open across exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string script = source_dir() + "/tools/portal_fake/server.py";
    std::string config_text = config.dump();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // The fake is killed if the test process dies before stop runs.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      execlp("python3", "python3", script.c_str(), "--port", "0", "--config", config_text.c_str(),
             static_cast<char*>(nullptr));
      // Reached only when exec fails; the parent then reads an empty line and throws.
      _exit(127);
    }
    // With the parent's write end closed, read sees end of file as soon as the child exits without
    // a full line.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    const std::string prefix = "listening on ";
    // Tests whether the line starts with the prefix. The failure path calls stop itself because a
    // constructor that throws runs no destructor.
    if (line.rfind(prefix, 0) != 0) {
      stop();
      throw std::runtime_error("portal fake did not start: " + line);
    }
    origin_ = line.substr(prefix.size());
    port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
  }
  ~PortalFake() { stop(); }
  PortalFake(const PortalFake&) = delete;
  PortalFake& operator=(const PortalFake&) = delete;

  // "http://127.0.0.1:PORT", to be used as the portal origin.
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }

  nlohmann::json state() const {
    auto res = client().Get("/__fake/state");
    if (!res || res->status != 200) throw std::runtime_error("portal fake state unavailable");
    return nlohmann::json::parse(res->body);
  }
  // The records of one kind, in arrival order (empty array when none).
  nlohmann::json records(const std::string& kind) const {
    auto all = state()["records"];
    return all.contains(kind) ? all[kind] : nlohmann::json::array();
  }
  void configure(const nlohmann::json& values) const {
    auto res = client().Post("/__fake/config", values.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("portal fake config failed");
  }
  void reset() const {
    auto res = client().Post("/__fake/reset", "", "application/json");
    if (!res || res->status != 200) throw std::runtime_error("portal fake reset failed");
  }

  static std::string source_dir() {
    const char* dir = std::getenv("MORVANE_SOURCE_DIR");
    return dir ? dir : MORVANE_SOURCE_DIR_DEFAULT;
  }

 private:
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  // Setting pid_ to -1 makes a second call do nothing, so the failure path in the constructor and
  // the destructor never signal the same child twice.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string origin_;
};

}  // namespace morvane::testing
