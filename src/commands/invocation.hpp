#pragma once
// One command call from the page (or the harness): its name, its named JSON arguments and the
// resolver through which exactly one answer goes back to the caller.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace morvane {

class Resolver {
 public:
  // `ok` true: `json_text` is the reply's JSON text; false: it is the error value as JSON text.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  Resolver() = default;
  Resolver(std::string command, Sink sink);
  Resolver(Resolver&& other) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  // A resolver dropped without an answer rejects the call, so a page promise never hangs.
  ~Resolver();

  // Answers with a value given as JSON text (the writers' compact form, kept byte for byte).
  void resolve_json(std::string json_text);
  void resolve(const nlohmann::json& value);
  // Answers with an error text; the caller receives it as a JSON string.
  void reject(const std::string& error);

  bool answered() const { return !sink_; }
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  Sink sink_;
};

struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  Resolver resolver;
};

// JSON text of any value; invalid UTF-8 in texts is replaced instead of failing.
std::string to_json_text(const nlohmann::json& value);

}  // namespace morvane
