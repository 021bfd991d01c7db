#pragma once
// The browser's side of a DevTools connection over a pipe pair, played by a test.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/devtools/connection.hpp"
#include "core/runtime.hpp"

namespace morvane::testing {

// The peer's ends of the two pipes, and the reading of one NUL-terminated message.
struct Peer {
  int from_client = -1;  // the peer reads what the connection writes
  int to_client = -1;    // the peer writes what the connection reads
  std::string buffer;

  nlohmann::json read_message() {
    for (;;) {
      if (auto end = buffer.find('\0'); end != std::string::npos) {
        nlohmann::json message = nlohmann::json::parse(buffer.substr(0, end));
        buffer.erase(0, end + 1);
        return message;
      }
      char chunk[4096];
      ssize_t got = ::read(from_client, chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error("the connection closed its end");
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Writes raw bytes to the connection; false once it has closed its end (SIGPIPE must be ignored).
  bool write_raw(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t written = ::write(to_client, bytes.data(), bytes.size());
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }
  void answer(const nlohmann::json& request) {
    std::string text = nlohmann::json{{"id", request["id"]}, {"result", nlohmann::json::object()}}.dump();
    text.push_back('\0');
    ASSERT_TRUE(write_raw(text));
  }
  ~Peer() {
    if (from_client >= 0) ::close(from_client);
    if (to_client >= 0) ::close(to_client);
  }
};

// A connection over two pipes whose other ends `peer` holds, for work on `executor`. Its command
// time-out lies far beyond any test, so only the work's end (a shutdown) or the connection's end
// can end a call the peer leaves unanswered.
inline std::shared_ptr<devtools::Connection> connect_over_pipes(
    const Executor& executor, Peer& peer, std::size_t max_message_bytes = devtools::MAX_MESSAGE_BYTES) {
  int to_peer[2];
  int from_peer[2];
  if (::pipe2(to_peer, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(from_peer, O_CLOEXEC) != 0) {
    ::close(to_peer[0]);
    ::close(to_peer[1]);
    throw std::runtime_error("pipe2 failed");
  }
  peer.from_client = to_peer[0];
  peer.to_client = from_peer[1];
  return std::make_shared<devtools::Connection>(executor, to_peer[1], from_peer[0], std::chrono::hours(1),
                                                max_message_bytes);
}

inline std::shared_ptr<devtools::Connection> connect_over_pipes(
    Runtime& runtime, Peer& peer, std::size_t max_message_bytes = devtools::MAX_MESSAGE_BYTES) {
  return connect_over_pipes(runtime.executor(), peer, max_message_bytes);
}

// Reads the connection's messages until it ends, as the browser's drain task does.
inline Task<void> drain(std::shared_ptr<devtools::Connection> connection) {
  while (auto item = co_await connection->read_one()) {
    (void)item;
  }
}

}  // namespace morvane::testing
