/*
 * Runs the application. Builder gathers plug-ins, managed state, the command context and options,
 * and `run` then starts GTK, builds the window, links it to the application handle the commands
 * hold, opens it and blocks in `gtk_main`. Around the window, SIGTERM and SIGINT handlers close
 * it. When test hooks are on, a reader on standard input turns each line into an action on the
 * window or its dialogs: evaluate script, cancel, accept or name the open dialog, press a labelled
 * button, describe the dialogs, or close. Both hold the window only weakly, so they stop acting on
 * it once it is gone.
 */
#include "shell/shell.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "shell/window.hpp"

namespace morvane::shell {
namespace {

// Walks the tree depth-first and collects the labels of visible buttons in tree order. Labels keep
// their mnemonic marks ("_Cancel"), and only each button's own visible flag is tested.
void collect_buttons(GtkWidget* widget, nlohmann::json& labels) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    if (const char* label = gtk_button_get_label(GTK_BUTTON(widget))) labels.push_back(label);
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) collect_buttons(GTK_WIDGET(child->data), labels);
    g_list_free(children);
  }
}

// Test tooling: the dialogs on screen, as the user sees them: title, button labels and, for a
// file chooser, its folder and typed name.
nlohmann::json describe_dialogs() {
  nlohmann::json dialogs = nlohmann::json::array();
  // The list must be freed, but the windows in it are not owned by the caller.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    nlohmann::json dialog = {{"title", gtk_window_get_title(GTK_WINDOW(widget)) ? gtk_window_get_title(GTK_WINDOW(widget)) : ""},
                             {"buttons", nlohmann::json::array()}};
    collect_buttons(widget, dialog["buttons"]);
    if (GTK_IS_FILE_CHOOSER(widget)) {
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(widget));
      dialog["folder"] = folder ? folder : "";
      g_free(folder);
      // A typed name exists only in save dialogs, so only they get "name".
      if (gtk_file_chooser_get_action(GTK_FILE_CHOOSER(widget)) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(widget));
        dialog["name"] = name ? name : "";
        g_free(name);
      }
    }
    dialogs.push_back(std::move(dialog));
  }
  g_list_free(windows);
  return dialogs;
}

// Test tooling: clicks the visible button labelled `label` in any dialog on screen.
bool press_dialog_button(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text && label == text) {
      gtk_button_clicked(GTK_BUTTON(widget));
      return true;
    }
  }
  bool pressed = false;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !pressed; child = child->next)
      pressed = press_dialog_button(GTK_WIDGET(child->data), label);
    g_list_free(children);
  }
  return pressed;
}

// Lines that are not recognised are ignored without any output, and so are dialog commands sent
// while no dialog is open.
void run_test_command(Window& window, const std::string& line) {
  // `rfind(prefix, 0) == 0` tests whether the line starts with the prefix.
  if (line.rfind("eval ", 0) == 0) {
    window.evaluate(line.substr(5));
  } else if (line == "dialog-cancel" && window.open_dialog) {
    gtk_dialog_response(GTK_DIALOG(window.open_dialog), GTK_RESPONSE_CANCEL);
  } else if (line.rfind("dialog-accept ", 0) == 0 && window.open_dialog) {
    // The chooser selects the file once it has read the folder; only then does it accept.
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(window.open_dialog), line.substr(14).c_str());
    struct Pending {
      GtkWidget* dialog;
      int tries;
    };
    auto* pending = new Pending{window.open_dialog, 0};
    // The weak pointer sets `dialog` to null if the dialog is destroyed meanwhile, for example by
    // a cancel, so the timer stops instead of touching a freed widget. The destroy notify removes
    // the weak pointer before `Pending` is freed, so GObject never writes into freed memory.
    g_object_add_weak_pointer(G_OBJECT(pending->dialog), reinterpret_cast<gpointer*>(&pending->dialog));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<Pending*>(data);
          if (!pending->dialog) return G_SOURCE_REMOVE;
          gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->dialog));
          bool ready = chosen != nullptr;
          g_free(chosen);
          // Polls every 50 ms. After 200 polls, about 10 s, the dialog is accepted even if no file
          // was selected.
          if (!ready && ++pending->tries < 200) return G_SOURCE_CONTINUE;
          gtk_dialog_response(GTK_DIALOG(pending->dialog), GTK_RESPONSE_ACCEPT);
          return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          if (pending->dialog)
            g_object_remove_weak_pointer(G_OBJECT(pending->dialog), reinterpret_cast<gpointer*>(&pending->dialog));
          delete pending;
        });
  } else if (line == "dialog-describe") {
    window.hook_print("dialogs " + describe_dialogs().dump());
  } else if (line.rfind("dialog-name ", 0) == 0 && window.open_dialog) {
    // As a user typing a name into the save dialog and pressing its accept button.
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(window.open_dialog), line.substr(12).c_str());
    // The accept goes through the dialog's response handler, including its extension completion,
    // exactly as a click would.
    gtk_dialog_response(GTK_DIALOG(window.open_dialog), GTK_RESPONSE_ACCEPT);
  } else if (line.rfind("dialog-press ", 0) == 0) {
    // Searches every visible dialog, not only `open_dialog`, so that a confirmation a dialog
    // raises can also be pressed. It prints "pressed yes" or "pressed no".
    GList* windows = gtk_window_list_toplevels();
    bool pressed = false;
    for (GList* item = windows; item && !pressed; item = item->next)
      if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        pressed = press_dialog_button(GTK_WIDGET(item->data), line.substr(13));
    g_list_free(windows);
    window.hook_print(std::string("pressed ") + (pressed ? "yes" : "no"));
  } else if (line == "close" && window.gtk_window()) {
    gtk_widget_destroy(GTK_WIDGET(window.gtk_window()));
  }
}

// Test tooling: commands for the window, one per line on standard input.
void watch_test_commands(std::shared_ptr<Window> window) {
  GIOChannel* channel = g_io_channel_unix_new(0);
  // Standard input is non-blocking, so reading an incomplete line returns "again" rather than
  // stalling the main loop.
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  struct Watch {
    std::weak_ptr<Window> window;
  };
  g_io_add_watch_full(
      channel, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* source, GIOCondition, gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        // Every complete line already read into the channel's buffer is handled now: the fd
        // does not signal again for data that is no longer in it.
        do {
          gchar* raw = nullptr;
          gsize length = 0;
          // A normal status gives one line with its terminator. "Again" keeps the watch, while end
          // of input or an error removes it, and removing it runs the destroy notify that frees
          // `Watch`.
          GIOStatus status = g_io_channel_read_line(source, &raw, &length, nullptr, nullptr);
          if (status != G_IO_STATUS_NORMAL) {
            g_free(raw);
            return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
          }
          std::string line(raw, length);
          g_free(raw);
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
          // The window is locked again for each line, so once it is gone the watch ends instead of
          // running commands.
          auto window = watch->window.lock();
          if (!window) return G_SOURCE_REMOVE;
          run_test_command(*window, line);
        } while (g_io_channel_get_buffer_condition(source) & G_IO_IN);
        return G_SOURCE_CONTINUE;
      },
      new Watch{window}, [](gpointer data) { delete static_cast<Watch*>(data); });
  // The watch holds its own reference to the channel, so the channel lives as long as the watch
  // does.
  g_io_channel_unref(channel);
}

// SIGTERM and SIGINT close the window as the user would; the application then ends in order.
void close_on_signals(std::shared_ptr<Window> window) {
  for (int signo : {SIGTERM, SIGINT}) {
    g_unix_signal_add_full(
        G_PRIORITY_HIGH, signo,
        [](gpointer data) -> gboolean {
          // When the window still has its GTK window, that window is destroyed as a user close
          // would be. Otherwise `gtk_main_quit` makes `run` return directly. Returning CONTINUE
          // keeps handling later signals.
          auto window = static_cast<std::weak_ptr<Window>*>(data)->lock();
          if (window && window->gtk_window()) {
            gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
          } else {
            gtk_main_quit();
          }
          return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<Window>(window), [](gpointer data) { delete static_cast<std::weak_ptr<Window>*>(data); });
  }
}

}  // namespace

// Plug-ins are kept in the order they are added, and the window receives them in that order.
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage(std::shared_ptr<AppState> state) {
  state_ = std::move(state);
  return *this;
}

Builder& Builder::invoke_handler(CommandContext commands) {
  commands_ = std::move(commands);
  return *this;
}

Builder& Builder::options(ShellOptions options) {
  options_ = options;
  return *this;
}

// GTK must be initialised before any widget is made. If `manage` was called, the managed state is
// put into the commands, and the handle is set in the commands before the window is constructed
// with them. The exit code is always 0 once the main loop returns; failures before it come back as
// text.
Result<int> Builder::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  if (!context.authority || !context.assets) return fail("the application context is incomplete");
  if (state_) commands_.state = state_;
  // The handle starts empty because the window is built from commands that already hold it, and
  // `attach` links the two afterwards. The handle holds a `weak_ptr`, so it does not keep the
  // window alive.
  auto handle = std::make_shared<WindowAppHandle>(std::weak_ptr<Window>());
  commands_.app = handle;

  auto window = std::make_shared<Window>(context, commands_, plugins_, options_);
  handle->attach(window);
  // If opening fails, the function returns before the test hooks and signal handlers are
  // installed.
  if (auto opened = window->open(); !opened) return fail(opened.error());
  if (options_.hooks.enabled) watch_test_commands(window);
  close_on_signals(window);
  gtk_main();
  return 0;
}

}  // namespace morvane::shell
