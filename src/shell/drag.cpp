// File drags over the window become the events "drag-over", "drag-leave" and "drag-drop"
// {paths}; the web content never receives dropped files. A drag that carries a URL in any form
// is taken the same way, so WebKit never loads a dropped address: its local files count, other
// URLs are ignored (a URL-only drop is a drop of no files). Other drags (text inside the page) go
// to the web view as usual.
#include "shell/window.hpp"

namespace morvane::shell {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers(GdkDragContext* context, GdkAtom target) {
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == target) return true;
  }
  return false;
}

bool carries_files(GdkDragContext* context) {
  return offers(context, uri_list_atom()) || offers(context, gdk_atom_intern_static_string("_NETSCAPE_URL")) ||
         offers(context, gdk_atom_intern_static_string("text/x-moz-url"));
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  if (!carries_files(context)) return FALSE;  // the web view's own drag handling
  auto* window = static_cast<Window*>(self);
  window->drag_leave_pending = false;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  window->deliver_event("drag-over", "null");
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  if (!carries_files(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto* window = static_cast<Window*>(self);
  // GTK sends a leave right before every drop: report it only if no drop follows.
  window->drag_leave_pending = true;
  std::weak_ptr<Window> weak = window->weak_from_this();
  on_main_thread([weak] {
    auto window = weak.lock();
    if (!window || !window->drag_leave_pending || window->drop_in_progress) return;
    window->drag_leave_pending = false;
    window->deliver_event("drag-leave", "null");
  });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  if (!carries_files(context)) return FALSE;
  auto* window = static_cast<Window*>(self);
  window->drag_leave_pending = false;
  if (!offers(context, uri_list_atom())) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    window->deliver_event("drag-drop", to_json_text(nlohmann::json{{"paths", nlohmann::json::array()}}));
    return TRUE;
  }
  window->drop_in_progress = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer self) {
  auto* window = static_cast<Window*>(self);
  if (!window->drop_in_progress) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  window->drop_in_progress = false;
  std::vector<std::string> paths;
  if (data && gtk_selection_data_get_length(data) > 0) {
    const guchar* raw = gtk_selection_data_get_data(data);
    paths = paths_from_uri_list(std::string(reinterpret_cast<const char*>(raw),
                                            static_cast<std::size_t>(gtk_selection_data_get_length(data))));
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  window->deliver_event("drag-drop", to_json_text(nlohmann::json{{"paths", paths}}));
}

}  // namespace

std::vector<std::string> paths_from_uri_list(const std::string& uri_list) {
  std::vector<std::string> paths;
  gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

void install_drag_handlers(Window& window) {
  GtkWidget* view = GTK_WIDGET(window.view());
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
}

}  // namespace morvane::shell
