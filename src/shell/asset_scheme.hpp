#pragma once
// The scheme `asset`: local files by percent-decoded absolute path, for the thumbnails of the
// application's own page and for nothing else. Main thread only, apart from opening and reading
// the files.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace morvane::shell {

class LocalFileScheme {
 public:
  using ScopeCheck = std::function<bool(const std::string& path)>;

  explicit LocalFileScheme(ScopeCheck in_scope) : in_scope_(std::move(in_scope)) {}
  LocalFileScheme(const LocalFileScheme&) = delete;
  LocalFileScheme& operator=(const LocalFileScheme&) = delete;

  // Registers the scheme on `context`; this object must outlive it.
  void register_on(WebKitWebContext* context);
  // The one view whose page may read files, and the address of each document committed in its
  // top frame (load-changed, WEBKIT_LOAD_COMMITTED).
  void attach(WebKitWebView* view) { view_ = view; }
  void page_committed(const char* uri);

  // Whether `request` comes from the attached view while it shows the application's own page,
  // and, when it names its origin (a fetch), that this is the application's origin.
  bool admits(WebKitURISchemeRequest* request) const;

 private:
  void serve(WebKitURISchemeRequest* request);

  ScopeCheck in_scope_;
  WebKitWebView* view_ = nullptr;
  bool own_page_ = false;
};

}  // namespace morvane::shell
