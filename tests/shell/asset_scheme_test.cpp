// The scheme `asset` in a real WebKit view under Xvfb: local files reach the application's own
// page, and no page of another origin, in the same view or in another one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "shell/asset_scheme.hpp"
#include "shell/shell.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace morvane::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page both origins serve: it reads one local file as a script would and shows it as an
// image would, then reports both outcomes.
std::string probe_page(const std::string& file) {
  gchar* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
  const std::string url = json("asset://localhost/" + std::string(escaped)).dump();
  g_free(escaped);
  return "<html><body><script>"
         "const report = m => window.webkit.messageHandlers.report.postMessage(JSON.stringify(m));"
         "fetch(" + url + ").then(r => r.text()).then(t => report({fetch: t}), () => report({fetch: 'refused'}));"
         "const i = new Image(); i.onload = () => report({image: 'loaded'}); i.onerror = () => report({image: 'error'});"
         "i.src = " + url + ";"
         "</script></body></html>";
}

class Views {
 public:
  explicit Views(std::string page) : page_(std::move(page)) {
    context_ = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const char* scheme : {APP_SCHEME, ASSET_SCHEME}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // Stands in for the embedded front-end.
    webkit_web_context_register_uri_scheme(
        context_, APP_SCHEME,
        [](WebKitURISchemeRequest* request, gpointer self) {
          const std::string& page = static_cast<Views*>(self)->page_;
          GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(page.c_str()), page.size(), g_free);
          webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
          g_object_unref(stream);
        },
        this, nullptr);
    scheme_.register_on(context_);
  }
  ~Views() {
    for (auto* view : views_) gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(context_);
  }

  // A view of the shared context; the first one is the application's.
  WebKitWebView* add_view() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::report",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                       gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                       static_cast<Views*>(self)->reports_.push_back(json::parse(text));
                       g_free(text);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "report");
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_ref_sink(view);
    if (views_.empty()) {
      scheme_.attach(view);
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer scheme) {
                         if (event == WEBKIT_LOAD_COMMITTED)
                           static_cast<LocalFileScheme*>(scheme)->page_committed(webkit_web_view_get_uri(v));
                       }),
                       &scheme_);
    }
    views_.push_back(view);
    return view;
  }

  // Loads `uri` in `view` and gives the page's two reports, keyed "fetch" and "image".
  json probe(WebKitWebView* view, const std::string& uri) {
    reports_.clear();
    webkit_web_view_load_uri(view, uri.c_str());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (reports_.size() < 2 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    json merged = json::object();
    for (const auto& report : reports_) merged.update(report);
    return merged;
  }

 private:
  std::string page_;
  WebKitWebContext* context_ = nullptr;
  LocalFileScheme scheme_{[](const std::string&) { return true; }};
  std::vector<WebKitWebView*> views_;
  std::vector<json> reports_;
};

class HostileSite {
 public:
  explicit HostileSite(const std::string& page) {
    server_.routes().Get(".*", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    server_.start();
  }
  std::string url() const { return server_.origin() + "/"; }

 private:
  morvane::testing::LoopbackServer server_;
};

TEST(LocalFileScheme, OnlyTheApplicationsOwnPageReadsLocalFiles) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  morvane::testing::TempDir dir;
  const auto file = dir.path() / "bill 1.svg";
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  std::ofstream(file) << svg;
  const std::string page = probe_page(file.string());
  HostileSite site(page);
  Views views(page);
  WebKitWebView* app = views.add_view();
  WebKitWebView* other = views.add_view();

  EXPECT_EQ(views.probe(app, "morvane://localhost/index.html"), (json{{"fetch", svg}, {"image", "loaded"}}));
  // Another origin in another view of the same context, while the application's view shows
  // its own page.
  EXPECT_EQ(views.probe(other, site.url()), (json{{"fetch", "refused"}, {"image", "error"}}));
  // Another origin in the application's own view.
  EXPECT_EQ(views.probe(app, site.url()), (json{{"fetch", "refused"}, {"image", "error"}}));
  // And back: the own page reads again.
  EXPECT_EQ(views.probe(app, "morvane://localhost/index.html"), (json{{"fetch", svg}, {"image", "loaded"}}));
}

}  // namespace
}  // namespace morvane::shell
