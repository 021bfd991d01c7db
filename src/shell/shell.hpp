#pragma once
// The desktop shell: the window "main" (GTK 3 + WebKitGTK) showing the embedded front-end, the
// page <-> shell bridge, framework commands behind the access check, and file-drag events.
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_context/app_context.hpp"
#include "commands/command_context.hpp"
#include "commands/invocation.hpp"

namespace morvane::shell {

// The URL scheme under which the window shows the embedded front-end.
inline constexpr const char* APP_SCHEME = "morvane";
// The URL scheme that serves local files by percent-decoded path (thumbnails), to the
// application's own page only (shell/asset_scheme.hpp).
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

// Test tooling, off unless the test window (morvane-test-window) runs with MORVANE_TEST_HOOKS=1:
// the window prints page events on standard output ("loaded <uri>", "page <json>" for messages
// posted to the handler "morvaneTest", "dialog <open|save> <title>", "refused <uri>" for a
// navigation or new window refused) and reads commands from standard input ("eval <script>",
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

// The save path with "." and `extension` appended when its file name has no extension of a
// known file type, as a desktop save dialog completes a typed name; nothing when the name keeps
// as it is.
std::optional<std::string> with_extension_if_none(const std::string& path, const std::string& extension);

// The page's half of the bridge (window.__MORVANE_IPC__), injected into the top frame's own
// scripts at document start.
std::string ipc_script();
// The other half, injected into the top frame only, in a script world of its own
// (BRIDGE_WORLD): only it can reach the message handler, so no other frame can.
std::string bridge_relay_script();
inline constexpr const char* BRIDGE_WORLD = "morvane-bridge";

// Whether `uri` is a document of the application's own origin ("morvane://localhost/..."): the
// only documents the window shows, in its top frame and in any subframe.
bool is_own_origin(std::string_view uri);

// Bridge messages nested deeper than this are refused before they are parsed: the parsed value
// is copied recursively, and a message nested 100,000 deep would overflow the main thread's stack.
inline constexpr std::size_t MAX_BRIDGE_MESSAGE_DEPTH = 64;
// The refusal text for a message nested too deeply; none for an acceptable one.
std::optional<std::string> bridge_message_refusal(std::string_view text);
// The id of a bridge message that begins {"id":N, (the bridge script's own form), read without
// parsing the rest, so that even a refused message gets its answer.
std::optional<std::uint64_t> leading_message_id(std::string_view text);

// A regular file open for reading, with its size when it was opened; closes its descriptor
// unless released.
class RegularFile {
 public:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over to the caller.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};
// Opens a regular file (symbolic links followed) of any size; a FIFO, device, socket or folder is
// refused without being opened for reading, and nothing here waits for a writer. Blocking: runs
// off the GTK main thread.
Result<RegularFile> open_regular_file(const std::string& path);

}  // namespace morvane::shell
