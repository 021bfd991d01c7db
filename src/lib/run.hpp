#pragma once
// Start-up: assembles the application (URL opener and file dialog plug-ins, the managed state,
// the command dispatcher), has the application context built on a thread with an 8 MiB stack,
// and runs the window until it is closed.
//
// Environment read at start-up (demo and test tooling; none is needed for normal use):
//   MORVANE_PORTAL_ORIGIN      the portal origin the jobs use instead of the built-in one
//   MORVANE_TEST_HOOKS=1       the window prints page events and reads test commands (shell.hpp)
//   MORVANE_TEST_FAIL_CONTEXT=1  building the application context fails (start-up failure test)
// Started by WebKitWebDriver (WEBKIT_INSPECTOR_SERVER set, or an argument "--automation"), the
// window lets WebDriver drive it; every other argument is ignored.
namespace morvane {

// Exit code of the window's event loop (0 once the window is closed, or SIGTERM/SIGINT closed
// it, and the runtime has ended in order); 101 after a fatal start-up failure.
int run(int argc = 0, char** argv = nullptr);

inline constexpr int FATAL_STARTUP_EXIT = 101;

}  // namespace morvane
