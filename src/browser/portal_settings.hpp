#pragma once
// Where the portal lives. The application uses the built-in origin; tests and the demo hand the
// portal steps the fake's origin instead.
#include <string>

namespace morvane {

#ifndef MORVANE_PORTAL_ORIGIN
#define MORVANE_PORTAL_ORIGIN "https://vorta.example.com"
#endif

struct PortalSettings {
  std::string origin = MORVANE_PORTAL_ORIGIN;  // PORTAL_ORIGIN: scheme and host, no trailing slash

  static PortalSettings built_in() { return {}; }
  std::string login_url() const { return origin + "/esurvey/"; }  // LOGIN_URL
  std::string url(const std::string& path) const { return origin + path; }
};

}  // namespace morvane
