#pragma once
// Start-up: assembles the application (URL opener and file dialog plug-ins, the managed state,
// the command dispatcher), has the application context built on a thread with an 8 MiB stack,
// and runs the window until it is closed.
//
// The product window (src/app/main.cpp) runs with the default options: it reads no argument and
// no environment variable of its own. Only the test-tooling window (morvane-test-window) fills
// them in from its environment; see src/app/test_window_main.cpp.
#include <optional>
#include <string>

namespace morvane {

struct RunOptions {
  std::optional<std::string> portal_origin;  // instead of the built-in portal origin
  bool test_hooks = false;                   // page events on stdout, test commands on stdin
  bool automation = false;                   // WebDriver may drive the window
  bool fail_context = false;                 // building the application context fails
};

// Exit code of the window's event loop (0 once the window is closed, or SIGTERM/SIGINT closed
// it, and the runtime has ended in order); 101 after a fatal start-up failure.
int run(const RunOptions& options = {});

inline constexpr int FATAL_STARTUP_EXIT = 101;

}  // namespace morvane
