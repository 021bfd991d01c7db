/*
 * Assembles the shell with its plug-ins, managed state and command dispatcher, builds the
 * application context on a start-up thread, then runs the window on the calling thread. The
 * runtime and command context exist before the shell is built. The context is complete before the
 * window runs, and the runtime is shut down only after the window's loop returns. A failed context
 * build or a failed run ends the process with FATAL_STARTUP_EXIT.
 */
#include "lib/run.hpp"

#include <cstdlib>
#include <iostream>

#include "app_context/app_context.hpp"
#include "assets/embedded_assets.hpp"
#include "commands/dispatch.hpp"
#include "commands/real_services.hpp"
#include "lib/startup_thread.hpp"
#include "shell/shell.hpp"

namespace morvane {
namespace {

// The body of the start-up thread.
AppContext create_app_context(assets::AssetBundle bundle, bool fail) {
  // fail_context makes the body throw, which the start-up thread reports as a BodyFailed error.
  if (fail) throw std::runtime_error("forced failure (test tooling)");
  return build_app_context(std::move(bundle));
}

}  // namespace

int run(const RunOptions& options) {
  auto state = std::make_shared<AppState>();
  Runtime runtime;
  CommandContext commands;
  commands.executor = runtime.executor();
  commands.state = state;
  if (options.portal_origin && !options.portal_origin->empty()) {
    commands.portal.origin = *options.portal_origin;
    while (commands.portal.origin.size() > 1 && commands.portal.origin.back() == '/') commands.portal.origin.pop_back();
  }
  commands.services = std::make_shared<CommandServices>(real_command_services());
  auto stop_jobs = stop_jobs_at_shutdown(commands);

  shell::Builder builder;
  builder.plugin(shell::opener_plugin())
      .plugin(shell::dialog_plugin())
      .manage(state)
      .invoke_handler(commands)
      .options(shell::ShellOptions{shell::TestHooks{options.test_hooks}, options.automation});

  auto bundle = assets::embedded_asset_bundle();
  auto context = run_on_startup_thread<AppContext>(
      "app-context", [bundle, fail = options.fail_context]() mutable { return create_app_context(std::move(bundle), fail); });
  if (!context) {
    if (context.error().kind == StartupFailure::ThreadNotCreated) {
      std::cerr << "unable to create thread with 8MiB stack: " << context.error().text << std::endl;
    } else {
      std::cerr << "error: the application context failed while it was being created: " << context.error().text
                << std::endl;
    }
    // std::_Exit ends the process at once, running no destructors or atexit handlers.
    std::_Exit(FATAL_STARTUP_EXIT);
  }

  auto status = builder.run(std::move(*context));
  // The window is gone (closed, or SIGTERM/SIGINT): the jobs end, then the runtime.
  runtime.shut_down();
  if (!status) {
    std::cerr << "error while running the application: " << status.error() << std::endl;
    std::_Exit(FATAL_STARTUP_EXIT);
  }
  return *status;
}

}  // namespace morvane
