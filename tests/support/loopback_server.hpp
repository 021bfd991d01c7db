#pragma once
// An HTTP server on 127.0.0.1 for one test: routes are set on `routes()`, then start() binds a free
// port and serves on a thread of its own; the server stops and its thread is joined on destruction.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace morvane::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  httplib::Server& routes() { return server_; }
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // "http://127.0.0.1:PORT", no trailing slash.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace morvane::testing
