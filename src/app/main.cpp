// The window application users run: the built-in portal origin, no test channel, no automation.
#include <glib.h>

#include "lib/run.hpp"

int main() {
  // WebKit itself opens a remote inspector server (which can run any script in the page) when
  // these are set; the product window never offers one.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return morvane::run();
}
