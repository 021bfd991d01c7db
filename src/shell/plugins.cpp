// The URL opener and the file-dialog plug-ins.
#include <filesystem>
#include <optional>

#include <gio/gio.h>

#include "access_control/access_control.hpp"
#include "shell/window.hpp"

namespace morvane::shell {
namespace {

// Returns the error's message, or `fallback` when there is no error or no message, and frees the
// error in every case, so the caller must not touch `error` afterwards.
std::string take_error(GError* error, const std::string& fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// Every path returns true because the command counts as handled; each `reject(...), true` rejects
// and then yields true through the comma operator. On success the page receives JSON null.
bool open_url(PluginCall& call) {
  if (!call.args.contains("url") || !call.args["url"].is_string())
    return call.resolver.reject("invalid args `url` for command `open_url`: expected a string"), true;
  std::string url = call.args["url"].get<std::string>();
  // The authority is asked before anything is launched, so a URL it refuses never reaches the
  // desktop's handler, and its refusal text goes to the page unchanged.
  if (auto allowed = call.authority->check_opener_url(url); !allowed) return call.resolver.reject(allowed.error()), true;
  GError* error = nullptr;
  // If the launch fails without a message, the URL itself is put after "Failed to open url: ".
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return call.resolver.reject("Failed to open url: " + take_error(error, url)), true;
  call.resolver.resolve_json("null");
  return true;
}

// Shows the item in the file manager, selected; else opens its folder.
bool reveal_item_in_dir(PluginCall& call) {
  // A string "path" takes precedence over "paths". Non-string entries in "paths" are dropped
  // without notice, so ["a", 3] gives ["a"], and [3] alone ends in the "expected a path"
  // rejection.
  std::vector<std::string> paths;
  if (call.args.contains("path") && call.args["path"].is_string()) {
    paths.push_back(call.args["path"].get<std::string>());
  } else if (call.args.contains("paths") && call.args["paths"].is_array()) {
    for (const auto& p : call.args["paths"])
      if (p.is_string()) paths.push_back(p.get<std::string>());
  }
  if (paths.empty())
    return call.resolver.reject("invalid args `path` for command `reveal_item_in_dir`: expected a path"), true;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    std::error_code ec;
    // Any missing path rejects the whole call before the session bus is contacted, so nothing is
    // shown for the other paths.
    if (!std::filesystem::exists(path, ec)) return call.resolver.reject("Path does not exist: " + path), true;
    // Relative paths are made absolute against the working folder because file URIs must be
    // absolute. A path that `g_filename_to_uri` cannot convert is left out of the list.
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, nullptr);
    if (uri) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  GError* error = nullptr;
  // ShowItems takes the URI list and an empty startup id. The call is synchronous and blocks the
  // GTK main loop for up to 5000 ms.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GVariant* reply = nullptr;
  if (bus) {
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
  } else {
    // When the builder is passed to `g_variant_new` for the "as" argument, that call uses it up;
    // without a bus that never happens, so it is cleared here instead.
    g_variant_builder_clear(&uris);
  }
  if (reply) {
    g_variant_unref(reply);
    call.resolver.resolve_json("null");
    return true;
  }
  // Clears the bus or D-Bus error so that `error` is null again before the fallback launch reuses
  // it.
  if (error) g_clear_error(&error);
  // The fallback opens only the folder of the first path: for "/home/u/a.txt" it opens "/home/u",
  // and any further paths are ignored.
  auto folder = std::filesystem::absolute(paths.front()).parent_path();
  gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  // If the folder cannot be turned into a URI, the launch is skipped and `error` stays null, so
  // the rejection names the folder.
  bool opened = folder_uri && g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
  g_free(folder_uri);
  if (!opened) return call.resolver.reject("Failed to reveal item: " + take_error(error, folder.string())), true;
  call.resolver.resolve_json("null");
  return true;
}

// Allocated once per dialog. It takes over the call's resolver and lives until the response
// handler answers the page and deletes it.
struct DialogRequest {
  Resolver resolver;
  bool save = false;
  bool multiple = false;
  Window* window = nullptr;
  std::string last_completed;  // the name last given its extension: never completed twice in a row
};

// GTK's own translation of one of its labels, so the dialogs speak the desktop's language.
std::string toolkit_text(const char* msgid) { return g_dgettext("gtk30", msgid); }

// A button label as a title: the mnemonic marks dropped ("_Save" -> "Save", "__" -> "_").
std::string without_mnemonic(const std::string& label) {
  // Trace: "_Save" gives "Save", and "__" gives "_". A trailing lone underscore has no following
  // character, so it is kept: "Save_" stays "Save_".
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
}

// Where a save dialog starts when the page names no folder: the user's documents, else home
// (never the process's working folder).
std::string default_save_folder() {
  std::error_code ec;
  // This may be null when no documents folder is configured. The `is_directory` check also falls
  // back to home when the configured folder does not exist, and `ec` makes a filesystem error
  // count as "not a folder" instead of throwing.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && std::filesystem::is_directory(documents, ec)) return documents;
  return g_get_home_dir();
}

// A folder only sets where the chooser starts. Otherwise the parent folder is used if it exists,
// or for saving the default save folder. Save dialogs then get the file name as the typed name,
// while open dialogs preselect the path only if it exists. Example: "report.pdf" in a save dialog
// has no parent, so it starts in Documents with the name "report.pdf".
void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool save) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path(default_path);
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  else if (save)
    gtk_file_chooser_set_current_folder(chooser, default_save_folder().c_str());
  if (save) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (fs::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// The data key under which a filter keeps the extension that a typed save name is completed with.
constexpr const char* kFilterExtension = "morvane-extension";

// The chosen path completed with the first extension of the chosen filter, if it needs it.
std::optional<std::filesystem::path> with_filter_extension(GtkFileChooser* chooser) {
  // Gives nothing when there is no current filter, the filter stored no extension (for example,
  // only "*"), nothing is chosen, or the name already has a known extension.
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  const char* extension = filter ? static_cast<const char*>(g_object_get_data(G_OBJECT(filter), kFilterExtension)) : nullptr;
  if (!extension) return std::nullopt;
  gchar* chosen = gtk_file_chooser_get_filename(chooser);
  if (!chosen) return std::nullopt;
  auto completed = with_extension_if_none(chosen, extension);
  g_free(chosen);
  if (!completed) return std::nullopt;
  return std::filesystem::path(*completed);
}

// Builds the chooser from `options`, hands the resolver to a DialogRequest and shows the dialog
// without waiting. It returns true at once, and the page is answered later by the "response"
// handler. Options that are not an object are treated as empty.
bool file_dialog(PluginCall& call, bool save) {
  nlohmann::json options = call.args.value("options", nlohmann::json::object());
  if (!options.is_object()) options = nlohmann::json::object();
  // Multiple selection and folder selection apply only to open dialogs; a save dialog always
  // selects one file.
  const bool multiple = !save && options.value("multiple", false) == true;
  const bool directory = !save && options.value("directory", false) == true;
  // Labels and title come from the toolkit's translations; a title the page gives wins.
  const std::string accept_label = toolkit_text(save ? "_Save" : "_Open");
  std::string title;
  if (options.contains("title") && options["title"].is_string()) title = options["title"].get<std::string>();
  if (title.empty()) title = without_mnemonic(accept_label);

  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), call.window->gtk_window(),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
      toolkit_text("_Cancel").c_str(), GTK_RESPONSE_CANCEL, accept_label.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // This overwrite confirmation is what the response handler relies on when it accepts again with
  // the completed name.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& filter : options["filters"]) {
      if (!filter.is_object()) continue;
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      std::string name = filter.contains("name") && filter["name"].is_string() ? filter["name"].get<std::string>() : "";
      gtk_file_filter_set_name(gtk_filter, name.c_str());
      if (filter.contains("extensions") && filter["extensions"].is_array()) {
        for (const auto& extension : filter["extensions"]) {
          if (!extension.is_string()) continue;
          const std::string text = extension.get<std::string>();
          // Each string adds a case-insensitive pattern. Only the first extension that is neither
          // "*" nor empty is stored for completion: for ["*", "xlsx", "csv"] that is "xlsx".
          gtk_file_filter_add_pattern(gtk_filter, extension_pattern(text).c_str());
          // The stored copy belongs to the filter and is freed with `g_free` when the filter is
          // finalized.
          if (text != "*" && !text.empty() && !g_object_get_data(G_OBJECT(gtk_filter), kFilterExtension))
            g_object_set_data_full(G_OBJECT(gtk_filter), kFilterExtension, g_strdup(text.c_str()), g_free);
        }
      }
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
  }
  // Without a string defaultPath, a save dialog starts in Documents or home, while an open dialog
  // keeps GTK's own starting folder.
  if (options.contains("defaultPath") && options["defaultPath"].is_string())
    apply_default_path(chooser, options["defaultPath"].get<std::string>(), save);
  else if (save)
    gtk_file_chooser_set_current_folder(chooser, default_save_folder().c_str());

  // `call.resolver` is moved out here, so from this point only the request may answer the page.
  auto* request =
      new DialogRequest{.resolver = std::move(call.resolver), .save = save, .multiple = multiple, .window = call.window,
                        .last_completed = {}};
  // Records the dialog so that test commands can drive it. The handler clears it only if it still
  // points at this dialog.
  call.window->open_dialog = dialog;
  // The unary `+` turns the capture-less lambda into a plain function pointer, which `G_CALLBACK`
  // needs.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* request = static_cast<DialogRequest*>(data);
                     GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                     if (response == GTK_RESPONSE_ACCEPT && request->save) {
                       auto completed = with_filter_extension(chooser);
                       // Comparing with `last_completed` stops an endless loop. With filter
                       // "xlsx", typing "bill" in /home/u gives "/home/u/bill.xlsx", which is
                       // stored and accepted again. On that second pass, ".xlsx" is a known type,
                       // so there is no completion, or the same string is produced, and the
                       // handler falls through to answer the page.
                       if (completed && completed->string() != request->last_completed) {
                         request->last_completed = completed->string();
                         // Put the completed name in the dialog and accept again, so that the
                         // dialog's own check asks before an existing file is replaced.
                         std::string folder = completed->parent_path().string();
                         gchar* current = gtk_file_chooser_get_current_folder(chooser);
                         if (!current || folder != current) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
                         g_free(current);
                         gtk_file_chooser_set_current_name(chooser, completed->filename().c_str());
                         // Stopping this emission keeps the uncompleted name from being answered.
                         // The new accept runs from an idle callback rather than inside the signal
                         // that is still being emitted, and the extra reference keeps the dialog
                         // alive until that callback has run.
                         g_signal_stop_emission_by_name(dialog, "response");
                         g_idle_add_full(
                             G_PRIORITY_DEFAULT,
                             [](gpointer widget) -> gboolean {
                               gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
                               return G_SOURCE_REMOVE;
                             },
                             g_object_ref(dialog), g_object_unref);
                         return;
                       }
                     }
                     // The reply stays null for any response other than accept, including the
                     // dialog being closed by the window manager.
                     nlohmann::json reply;  // null: cancelled
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The list and every string in it belong to the caller: each string is
                       // copied into the JSON and then freed, and afterwards the list itself is
                       // freed.
                       GSList* files = gtk_file_chooser_get_filenames(chooser);
                       nlohmann::json paths = nlohmann::json::array();
                       for (GSList* item = files; item; item = item->next) {
                         paths.push_back(static_cast<const char*>(item->data));
                         g_free(item->data);
                       }
                       g_slist_free(files);
                       // Multiple selection answers with an array, which may be empty. Single
                       // selection answers with the first path, or null when there is none.
                       if (request->multiple) {
                         reply = paths;
                       } else if (!paths.empty()) {
                         reply = paths.front();
                       }
                     }
                     // The steps run in this order: clear the window's pointer, answer the page,
                     // free the request, then destroy the dialog. Nothing may use `request` after
                     // it is deleted.
                     if (request->window->open_dialog == GTK_WIDGET(dialog)) request->window->open_dialog = nullptr;
                     request->resolver.resolve(reply);
                     delete request;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   request);
  gtk_widget_show(dialog);
  // The printed line has the form "dialog save Save" when the page gave no title.
  call.window->hook_print(std::string("dialog ") + (save ? "save " : "open ") + title);
  return true;
}

}  // namespace

// Letters become bracketed pairs of both cases, and glob metacharacters are bracketed so they
// match literally. "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]", "a?" gives "*.[aA][?]", and an empty
// extension gives "*.".
std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Traces with "xlsx": "/h/bill" gives "/h/bill.xlsx", "/h/bill." gives "/h/bill.xlsx",
// "/h/report.pdf" gives nothing because pdf is a known type, and "/h/.." gives nothing.
std::optional<std::string> with_extension_if_none(const std::string& path, const std::string& extension) {
  if (extension.empty() || extension == "*") return std::nullopt;
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // A name ending in a dot is completed without doubling it ("bill." -> "bill.xlsx").
  if (name.back() == '.') return path + extension;
  if (std::filesystem::path(name).has_extension()) {
    // Only an extension the desktop knows a file type for counts as one: a clerk who types a
    // dotted date such as "bill 12.2567" means a name, and still gets the filter's extension.
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
    // The guess uses the name only, with no file data. An unknown result means the desktop has no
    // file type for that suffix, so the filter's extension is still appended.
    const bool known = type && !g_content_type_is_unknown(type);
    g_free(type);
    if (known) return std::nullopt;
  }
  return path + "." + extension;
}

// Any command other than these two returns false, which tells the caller the opener namespace has
// no such command.
Plugin opener_plugin() {
  return {"opener", [](PluginCall& call) {
            if (call.command == "open_url") return open_url(call);
            if (call.command == "reveal_item_in_dir") return reveal_item_in_dir(call);
            return false;
          }};
}

// "open" and "save" share one builder that differs only in the save flag; any other command
// returns false.
Plugin dialog_plugin() {
  return {"dialog", [](PluginCall& call) {
            if (call.command == "open") return file_dialog(call, false);
            if (call.command == "save") return file_dialog(call, true);
            return false;
          }};
}

}  // namespace morvane::shell
