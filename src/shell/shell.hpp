#pragma once
// The desktop shell: the window "main" (GTK 3 + WebKitGTK) showing the embedded front-end, the
// page <-> shell bridge, framework commands behind the access check, and file-drag events.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_context/app_context.hpp"
#include "commands/command_context.hpp"
#include "commands/invocation.hpp"

namespace morvane::shell {

// The URL scheme under which the window shows the embedded front-end.
inline constexpr const char* APP_SCHEME = "morvane";
// The URL scheme that serves local files by percent-decoded path (thumbnails).
inline constexpr const char* ASSET_SCHEME = "asset";

class Window;

// One framework command that passed the access check.
struct PluginCall {
  std::string command;  // the name after "|", e.g. "open"
  nlohmann::json args;
  Resolver resolver;
  const acl::AccessAuthority* authority = nullptr;
  Window* window = nullptr;
};

// A plug-in answers the framework commands of its namespace; false: it has no such command.
using PluginHandler = std::function<bool(PluginCall&)>;

struct Plugin {
  std::string name;  // the namespace: "opener", "dialog"
  PluginHandler handler;
};

Plugin opener_plugin();
Plugin dialog_plugin();

// Test tooling, off unless MORVANE_TEST_HOOKS=1: the window prints page events on standard
// output ("loaded <uri>", "page <json>" for messages posted to the handler "morvaneTest",
// "dialog <open|save> <title>") and reads commands from standard input ("eval <script>",
// "dialog-cancel", "dialog-accept <path>", "close").
struct TestHooks {
  bool enabled = false;
};

struct ShellOptions {
  TestHooks hooks;
  bool automation = false;  // started by WebKitWebDriver: allow it to drive the window
};

// Assembles the application the way start-up asks: plug-ins in order, the managed state, the
// command handler, then the window from the context.
class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& manage(std::shared_ptr<AppState> state);
  // `commands` is completed with the window's application handle before the first call.
  Builder& invoke_handler(CommandContext commands);
  Builder& options(ShellOptions options);

  // Creates the window "main", runs the GTK main loop on the calling thread and gives the exit
  // code; a set-up failure is returned as its text. SIGTERM and SIGINT close the window as the
  // user would, so the caller ends the application the same way after either.
  Result<int> run(AppContext context);

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<AppState> state_;
  CommandContext commands_;
  ShellOptions options_;
};

// Paths of a "text/uri-list" drop (local files only, in order).
std::vector<std::string> paths_from_uri_list(const std::string& uri_list);

// The case-insensitive glob that a file-dialog filter uses for one extension ("jpg" ->
// "*.[jJ][pP][gG]"; "*" -> "*").
std::string extension_pattern(const std::string& extension);

// The script that every page of the window gets at document start.
std::string ipc_script();

}  // namespace morvane::shell
