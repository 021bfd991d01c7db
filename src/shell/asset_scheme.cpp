#include "shell/asset_scheme.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <string_view>

#include "assets/asset_bundle.hpp"
#include "shell/shell.hpp"

namespace morvane::shell {
namespace {

std::string own_origin() { return std::string(APP_SCHEME) + "://localhost"; }

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

struct LocalFileOpen {
  std::string path;
  Result<RegularFile> file = fail("not opened");
};

void finish_with_file(WebKitURISchemeRequest* request, LocalFileOpen& opening) {
  if (!opening.file) return finish_with_error(request, G_IO_ERROR_FAILED, opening.file.error());
  const auto size = static_cast<gint64>(opening.file->size());
  // The stream owns the descriptor from here. WebKit reads it in chunks (in GIO's worker threads,
  // a regular file not being pollable): nothing here holds the whole file, whatever its size;
  // WebKit keeps only the chunks its web process has not taken yet.
  GInputStream* stream = g_unix_input_stream_new(opening.file->release(), TRUE);
  gchar* guessed = g_content_type_guess(opening.path.c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(guessed);
  auto* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, mime ? mime : "application/octet-stream");
  // The page's own origin is another scheme: its scripts, and only its, may read the bytes.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", own_origin().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_free(mime);
  g_free(guessed);
  g_object_unref(stream);
}

}  // namespace

void LocalFileScheme::register_on(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(
      context, ASSET_SCHEME,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<LocalFileScheme*>(self)->serve(request); },
      this, nullptr);
}

void LocalFileScheme::page_committed(const char* uri) { own_page_ = uri && is_own_origin(uri); }

bool LocalFileScheme::admits(WebKitURISchemeRequest* request) const {
  if (!view_ || webkit_uri_scheme_request_get_web_view(request) != view_ || !own_page_) return false;
  // A fetch names its page's origin; an image load names none.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !origin || std::string_view(origin) == own_origin();
}

// Files are opened on a worker thread: whatever a path points at, the window keeps answering.
void LocalFileScheme::serve(WebKitURISchemeRequest* request) {
  if (!admits(request))
    return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED,
                             "local files are served to the application's page only");
  const char* raw = webkit_uri_scheme_request_get_path(request);
  auto* opening = new LocalFileOpen{assets::percent_decode(raw && raw[0] == '/' ? raw + 1 : (raw ? raw : ""))};
  if (!in_scope_(opening->path)) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "path not allowed: " + opening->path);
    delete opening;
    return;
  }
  g_object_ref(request);
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<WebKitURISchemeRequest*>(data);
        finish_with_file(request, *static_cast<LocalFileOpen*>(g_task_get_task_data(G_TASK(result))));
        g_object_unref(request);
      },
      request);
  g_task_set_task_data(task, opening, [](gpointer p) { delete static_cast<LocalFileOpen*>(p); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* opening = static_cast<LocalFileOpen*>(data);
    opening->file = open_regular_file(opening->path);
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

}  // namespace morvane::shell
