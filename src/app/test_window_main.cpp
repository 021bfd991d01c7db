// Test tooling, never shipped to users: the same window, with switches for tests, the demo and
// the benchmarks.
//   MORVANE_PORTAL_ORIGIN        the portal origin the jobs use instead of the built-in one
//   MORVANE_TEST_HOOKS=1         the window prints page events and reads test commands (shell.hpp)
//   MORVANE_TEST_FAIL_CONTEXT=1  building the application context fails (start-up failure test)
//   WEBKIT_INSPECTOR_SERVER set, or an argument "--automation": started by WebKitWebDriver, the
//                                window lets WebDriver drive it
// Every other argument is ignored.
#include <cstdlib>
#include <string_view>

#include "lib/run.hpp"

namespace {

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  morvane::RunOptions options;
  if (const char* origin = std::getenv("MORVANE_PORTAL_ORIGIN"); origin && *origin) options.portal_origin = origin;
  options.test_hooks = env_flag("MORVANE_TEST_HOOKS");
  options.fail_context = env_flag("MORVANE_TEST_FAIL_CONTEXT");
  options.automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  for (int i = 1; i < argc; ++i) options.automation = options.automation || std::string_view(argv[i]) == "--automation";
  return morvane::run(options);
}
