#pragma once
// The one window and its web view; everything here runs on the GTK main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/asset_scheme.hpp"
#include "shell/shell.hpp"

namespace morvane::shell {

// Runs `fn` on the GTK main thread, after whatever was queued before it (FIFO).
void on_main_thread(std::function<void()> fn);

// Whether Xlib's locale modifiers (XMODIFIERS, e.g. "@im=ibus") name an input-method server;
// "@im=none" and "@im=local" ask for Xlib's own in-process method, as no "@im=" does.
bool names_input_method_server(std::string_view xmodifiers);

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(const AppContext& context, CommandContext commands, std::vector<Plugin> plugins, ShellOptions options);
  ~Window();

  // Creates the GTK window and web view and loads the page; false with a text on failure.
  Result<void> open();

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  const ShellOptions& options() const { return options_; }

  // Sends an event to every listener of the page (main thread).
  void deliver_event(const std::string& event, const std::string& payload_json);
  // Evaluates a script in the page, result ignored (main thread).
  void evaluate(const std::string& script);
  // Test tooling: prints one line on standard output.
  void hook_print(const std::string& line) const;

  // The dialog on screen, for the test hooks.
  GtkWidget* open_dialog = nullptr;

  // Event subscriptions of the current page.
  std::uint64_t listen(const std::string& event, std::int64_t handler);
  void unlisten(const std::string& event, std::uint64_t event_id);

 private:
  struct Subscription {
    std::string event;
    std::int64_t handler;
  };

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  void handle_message(const std::string& text);
  void handle_framework_command(std::uint64_t generation, std::uint64_t id, const std::string& name,
                                nlohmann::json args);
  Resolver page_resolver(const std::string& command, std::uint64_t generation, std::uint64_t id);
  void install_schemes();

  const AppContext& context_;
  CommandContext commands_;
  std::vector<Plugin> plugins_;
  ShellOptions options_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  LocalFileScheme local_files_;

  std::uint64_t generation_ = 0;  // counts page loads: answers for an earlier page are dropped
  bool own_page_ = false;         // the committed top-level document is of the application's origin
  std::map<std::uint64_t, Subscription> subscriptions_;
  std::uint64_t next_event_id_ = 1;
  int reloads_after_crash_ = 0;  // page reloads since the web process last died; reset by a load
  std::string reload_notice_;     // log line for the next page that listens to "log"

 public:
  // File drags (shell/drag.cpp).
  bool drag_leave_pending = false;
  bool drop_in_progress = false;
};

// The application handle through which commands send events to the window's listeners.
class WindowAppHandle final : public AppHandle {
 public:
  explicit WindowAppHandle(std::weak_ptr<Window> window) : window_(std::move(window)) {}
  void attach(std::weak_ptr<Window> window);
  bool emit(std::string_view event, const nlohmann::json& payload) override;

 private:
  std::weak_ptr<Window> window_;
};

void install_drag_handlers(Window& window);

}  // namespace morvane::shell
