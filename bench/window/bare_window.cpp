// A bare WebKitGTK window showing the built front-end from a folder (the comparison point of the
// window benchmark). Prints "painted" once the first frame after the load has been drawn.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// The folder named by the first argument. The scheme handler is a lambda without captures, so it
// reads the folder through this global.
static std::string root;

int main(int argc, char** argv) {
  // Without a folder argument the program exits with status 2.
  if (argc < 2) return 2;
  root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  // bare is registered as secure and CORS-enabled on the context, and its handler is then
  // registered on the same context.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "bare");
  webkit_web_context_register_uri_scheme(
      context, "bare",
      [](WebKitURISchemeRequest* request, gpointer) {
        std::string path = webkit_uri_scheme_request_get_path(request);
        // The root maps to index.html. A file that cannot be opened is served as an empty body.
        if (path == "/" || path.empty()) path = "/index.html";
        std::ifstream in(root + path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
        gchar* mime = g_content_type_get_mime_type(type);
        // Files ending in .js are served as text/javascript whatever type the guess gave.
        if (path.ends_with(".js")) {
          g_free(mime);
          mime = g_strdup("text/javascript");
        }
        // The bytes are copied into a GLib buffer that the stream frees with g_free, since `bytes`
        // is destroyed when the lambda returns.
        GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), bytes.size(), g_free);
        webkit_uri_scheme_request_finish(request, stream, bytes.size(), mime);
        g_object_unref(stream);
        g_free(mime);
        g_free(type);
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::puts("painted");
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // After the load finishes, two nested animation frames pass before the message is posted, so
  // "painted" is printed after a frame has been drawn, not merely scheduled.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     const char* script =
                         "requestAnimationFrame(() => requestAnimationFrame(() => "
                         "window.webkit.messageHandlers.painted.postMessage('1')))";
                     webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 700, 750);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Loads the page through the custom scheme, then runs the GTK loop until the window is
  // destroyed.
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
