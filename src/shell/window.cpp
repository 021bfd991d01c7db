#include "shell/window.hpp"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>

#include <gio/gio.h>

#include "access_control/access_control.hpp"
#include "commands/dispatch.hpp"

namespace morvane::shell {
namespace {

std::mutex& handle_lock() {
  static std::mutex lock;
  return lock;
}

std::string js_result_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// GTK takes its X input method (XIM) in a Thai, Chinese, Japanese or Korean locale when nothing
// names one, and with it the web view stops drawing once a text field has focus: typed text, tab
// changes and results show only after a resize, with or without a window manager. When neither
// GTK (GTK_IM_MODULE, its gtk-im-module setting, which XSETTINGS and settings.ini fill) nor Xlib
// (XMODIFIERS) names an input method and GTK would land on XIM, the window takes GTK's simple
// context, which types the characters of any keyboard layout. A method a desktop names is kept.
void avoid_unnamed_xim() {
  const char* gtk_module = g_getenv("GTK_IM_MODULE");
  if (gtk_module && *gtk_module) return;
  const char* modifiers = g_getenv("XMODIFIERS");
  if (modifiers && names_input_method_server(modifiers)) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gchar* setting = nullptr;
  g_object_get(settings, "gtk-im-module", &setting, nullptr);
  const bool named = setting && *setting;
  g_free(setting);
  if (named) return;
  // GTK picks its method when a context is first used; this one never gets a window, so no
  // method opens. The view's context chooses again when it gets its window.
  GtkIMContext* probe = gtk_im_multicontext_new();
  gtk_im_context_focus_in(probe);
  const char* chosen = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(probe));
  const bool xim = chosen && std::string_view(chosen) == "xim";
  gtk_im_context_focus_out(probe);
  g_object_unref(probe);
  if (xim) g_object_set(settings, "gtk-im-module", "gtk-im-context-simple", nullptr);
}

}  // namespace

bool names_input_method_server(std::string_view xmodifiers) {
  constexpr std::string_view key = "@im=";
  const auto at = xmodifiers.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view name = xmodifiers.substr(at + key.size());
  name = name.substr(0, name.find('@'));
  return !name.empty() && name != "none" && name != "local";
}

void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void WindowAppHandle::attach(std::weak_ptr<Window> window) {
  std::lock_guard guard(handle_lock());
  window_ = std::move(window);
}

bool WindowAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  std::weak_ptr<Window> target;
  {
    std::lock_guard guard(handle_lock());
    target = window_;
  }
  if (target.expired()) return false;
  on_main_thread([target, name = std::string(event), text = to_json_text(payload)] {
    if (auto window = target.lock()) window->deliver_event(name, text);
  });
  return true;
}

Window::Window(const AppContext& context, CommandContext commands, std::vector<Plugin> plugins, ShellOptions options)
    : context_(context),
      commands_(std::move(commands)),
      plugins_(std::move(plugins)),
      options_(options),
      local_files_([&context](const std::string& path) { return asset_scope_admits(context.config.security, path); }) {}

Window::~Window() {
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
}

void Window::hook_print(const std::string& line) const {
  if (!options_.hooks.enabled) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Result<void> Window::open() {
  const WindowConfig& config = context_.window(kMainWindowLabel);

  avoid_unnamed_xim();
  web_context_ = webkit_web_context_new();
  install_schemes();
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* window = static_cast<Window*>(self);
                       auto* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(kProductName).c_str());
                       webkit_application_info_set_version(info, 0, 1, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<Window*>(self)->view();
                                        }),
                                        window);
                     }),
                     this);
  }

  content_ = webkit_user_content_manager_new();
  auto* script = webkit_user_script_new(ipc_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // The handler lives in a script world that only the relay, in the top frame, runs in: a message
  // that reaches it was sent by the top frame's document.
  auto* relay = webkit_user_script_new_for_world(bridge_relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr,
                                                 nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);
  g_signal_connect(content_, "script-message-received::morvane", G_CALLBACK(&Window::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content_, "morvane", BRIDGE_WORLD))
    return fail("cannot register the script message handler");
  if (options_.hooks.enabled) {
    g_signal_connect(content_, "script-message-received::morvaneTest", G_CALLBACK(&Window::on_test_message), this);
    webkit_user_content_manager_register_script_message_handler(content_, "morvaneTest");
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                       nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  // The page needs no GPU compositing, and the software path without it is the one that stays
  // up on a plain X server (no GL driver, as under Xvfb or a remote desktop).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Window::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Window::on_web_process_terminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
  // window.open() asks for a view here, without a policy decision first: none is ever given.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     static_cast<Window*>(self)->hook_print(std::string("refused ") + (uri ? uri : ""));
                     return nullptr;
                   }),
                   this);
  local_files_.attach(view_);
  if (config.drag_drop_enabled) shell::install_drag_handlers(*this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  const Image& icon = context_.default_window_icon;
  if (!icon.rgba.empty()) {
    // The icon's bytes are constant data of the program: referenced, not copied.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
  // The view asks to be closed when its browsing context is closed (a WebDriver session ending):
  // the window, and with it the application, closes as when the user closes it.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   window_);

  std::string start = std::string(APP_SCHEME) + "://localhost/" + config.url;
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);
  if (config.maximized) gtk_window_maximize(window);
  if (config.visible) {
    gtk_window_present(window);
  } else {
    gtk_widget_hide(window_);
  }
  return {};
}

void Window::install_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (const char* scheme : {APP_SCHEME, ASSET_SCHEME}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  // The embedded front-end, decoded per request.
  webkit_web_context_register_uri_scheme(
      web_context_, APP_SCHEME,
      [](WebKitURISchemeRequest* request, gpointer self) {
        auto* window = static_cast<Window*>(self);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto served = assets::get_asset(*window->context_.assets, path ? path : "/");
        if (!served) {
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->bytes.size()));
        webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
      },
      this, nullptr);

  // Local files by percent-decoded absolute path, for this window's page only.
  local_files_.register_on(web_context_);
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
  gtk_main_quit();
}

void Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<Window*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: earlier subscriptions and pending answers belong to the old one.
    ++window->generation_;
    window->subscriptions_.clear();
    const char* uri = webkit_web_view_get_uri(view);
    window->own_page_ = uri && is_own_origin(uri);
    window->local_files_.page_committed(uri);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window->reloads_after_crash_ = 0;
    const char* uri = webkit_web_view_get_uri(view);
    window->hook_print(std::string("loaded ") + (uri ? uri : ""));
  }
}

void Window::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<Window*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
  // The jobs the dead page started end as at the application's end: the reloaded page starts
  // idle, and a job left running could neither be stopped from it nor kept from running twice.
  const bool stopped = end_jobs_of_a_gone_page(window->commands_);
  // A page that dies again while loading is not reloaded forever.
  constexpr int kMaxReloads = 3;
  const bool reload = window->reloads_after_crash_ < kMaxReloads;
  std::cerr << "morvane: the page's web process " << why << "; " << (stopped ? "its job was cancelled; " : "")
            << (reload ? "reloading the page" : "not reloading it again") << std::endl;
  window->hook_print(std::string("web-process ") + why);
  if (!reload) return;
  ++window->reloads_after_crash_;
  window->reload_notice_ =
      std::string("Page reloaded: its web process ") + why + (stopped ? "; the running job was cancelled" : "");
  // The start page again, so that the page re-reads its state from the backend as at start-up.
  const std::string start =
      std::string(APP_SCHEME) + "://localhost/" + window->context_.window(kMainWindowLabel).url;
  webkit_web_view_load_uri(view, start.c_str());
}

// Only documents of the application's own origin may load, in the top frame and in subframes:
// whatever else (a link, a drop, a script, a redirect) asks to load is refused before any request
// leaves, and the window never opens a second one.
gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  static_cast<Window*>(self)->hook_print("refused " + uri);
  return TRUE;
}

void Window::on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  static_cast<Window*>(self)->hook_print("page " + js_result_text(result));
}

void Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  static_cast<Window*>(self)->handle_message(js_result_text(result));
}

Resolver Window::page_resolver(const std::string& command, std::uint64_t generation, std::uint64_t id) {
  std::weak_ptr<Window> weak = weak_from_this();
  return Resolver(command, [weak, generation, id](bool ok, std::string json_text) {
    on_main_thread([weak, generation, id, ok, text = std::move(json_text)] {
      auto window = weak.lock();
      if (!window || window->generation_ != generation || !window->view_) return;
      window->evaluate("window.__MORVANE_IPC__._resolve(" + std::to_string(id) + "," + (ok ? "true" : "false") +
                       "," + text + ");");
    });
  });
}

void Window::handle_message(const std::string& text) {
  // Only the application's own page reaches the handler (see open()); should the top frame hold
  // anything else, it gets no command and no answer.
  if (!own_page_) return;
  if (auto refusal = bridge_message_refusal(text)) {
    if (auto id = leading_message_id(text)) page_resolver("", generation_, *id).reject(*refusal);
    return;
  }
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
      !message["id"].is_number_unsigned() || !message.contains("cmd") || !message["cmd"].is_string())
    return;  // not a bridge message: there is no one to answer
  const std::uint64_t id = message["id"].get<std::uint64_t>();
  std::string name = message["cmd"].get<std::string>();
  nlohmann::json args = message.value("args", nlohmann::json::object());
  if (!args.is_object()) args = nlohmann::json::object();

  if (acl::is_framework_command(name)) {
    handle_framework_command(generation_, id, name, std::move(args));
    return;
  }
  // The application's own commands are never looked up in the access table.
  Invocation invocation;
  invocation.command = name;
  invocation.args = std::move(args);
  invocation.resolver = page_resolver(name, generation_, id);
  dispatch_or_reject(commands_, std::move(invocation));
}

void Window::handle_framework_command(std::uint64_t generation, std::uint64_t id, const std::string& name,
                                      nlohmann::json args) {
  Resolver resolver = page_resolver(name, generation, id);
  // The sender is the top frame (the only frame that reaches the handler); its document is the
  // one committed last, not the address the view may be loading next.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  auto origin = own_page_ ? acl::ExecutionContext::local() : acl::ExecutionContext::remote(uri ? uri : "");
  auto admitted = context_.authority->admit(name, kMainWindowLabel, kMainWindowLabel, origin);
  if (!admitted) {
    resolver.reject(admitted.error());
    return;
  }
  PluginCall call{admitted->command, std::move(args), std::move(resolver), context_.authority.get(), this};
  if (admitted->plugin == "event") {
    if (call.command == "listen") {
      if (!call.args.contains("event") || !call.args["event"].is_string() || call.args["event"].get<std::string>().empty())
        return call.resolver.reject("invalid args `event` for command `listen`: expected a non-empty string");
      if (!call.args.contains("handler") || !call.args["handler"].is_number_integer())
        return call.resolver.reject("invalid args `handler` for command `listen`: expected a callback id");
      auto event_id = listen(call.args["event"].get<std::string>(), call.args["handler"].get<std::int64_t>());
      return call.resolver.resolve(event_id);
    }
    if (call.command == "unlisten") {
      if (!call.args.contains("event") || !call.args["event"].is_string())
        return call.resolver.reject("invalid args `event` for command `unlisten`: expected a string");
      if (!call.args.contains("eventId") || !call.args["eventId"].is_number_unsigned())
        return call.resolver.reject("invalid args `eventId` for command `unlisten`: expected an event id");
      unlisten(call.args["event"].get<std::string>(), call.args["eventId"].get<std::uint64_t>());
      return call.resolver.resolve_json("null");
    }
    if (call.command == "emit") {
      if (!call.args.contains("event") || !call.args["event"].is_string())
        return call.resolver.reject("invalid args `event` for command `emit`: expected a string");
      deliver_event(call.args["event"].get<std::string>(), to_json_text(call.args.value("payload", nlohmann::json())));
      return call.resolver.resolve_json("null");
    }
  } else {
    for (auto& plugin : plugins_) {
      if (plugin.name == admitted->plugin && plugin.handler(call)) return;
    }
  }
  call.resolver.reject(acl::not_found_text(call.command));
}

std::uint64_t Window::listen(const std::string& event, std::int64_t handler) {
  std::uint64_t id = next_event_id_++;
  subscriptions_[id] = Subscription{event, handler};
  if (event == "log" && !reload_notice_.empty()) {
    // The reloaded page's log tells the user why it started afresh.
    on_main_thread([weak = weak_from_this(), text = to_json_text(nlohmann::json(reload_notice_))] {
      if (auto window = weak.lock()) window->deliver_event("log", text);
    });
    reload_notice_.clear();
  }
  return id;
}

void Window::unlisten(const std::string& event, std::uint64_t event_id) {
  auto found = subscriptions_.find(event_id);
  if (found != subscriptions_.end() && found->second.event == event) subscriptions_.erase(found);
}

void Window::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!view_) return;
  const std::string name = to_json_text(nlohmann::json(event));
  for (const auto& [id, subscription] : subscriptions_) {
    if (subscription.event != event) continue;
    evaluate("window.__MORVANE_IPC__._callback(" + std::to_string(subscription.handler) + ",{\"event\":" + name +
             ",\"id\":" + std::to_string(id) + ",\"payload\":" + payload_json + "});");
  }
}

void Window::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace morvane::shell
