#include "lib/run.hpp"

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "app_context/app_context.hpp"
#include "assets/embedded_assets.hpp"
#include "commands/dispatch.hpp"
#include "commands/real_services.hpp"
#include "lib/startup_thread.hpp"
#include "shell/shell.hpp"

namespace morvane {
namespace {

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

// The body of the start-up thread.
AppContext create_app_context(assets::AssetBundle bundle) {
  if (env_flag("MORVANE_TEST_FAIL_CONTEXT")) throw std::runtime_error("forced failure (MORVANE_TEST_FAIL_CONTEXT)");
  return build_app_context(std::move(bundle));
}

}  // namespace

int run(int argc, char** argv) {
  // WebKitWebDriver starts its browser with WEBKIT_INSPECTOR_SERVER set (some launchers also
  // pass "--automation"); only then may WebDriver drive the window.
  bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";

  remove_leftovers_of_dead_runs();
  auto state = std::make_shared<AppState>();
  Runtime runtime;
  CommandContext commands;
  commands.executor = runtime.executor();
  commands.state = state;
  if (const char* origin = std::getenv("MORVANE_PORTAL_ORIGIN"); origin && *origin) {
    commands.portal.origin = origin;
    while (commands.portal.origin.size() > 1 && commands.portal.origin.back() == '/') commands.portal.origin.pop_back();
  }
  commands.services = std::make_shared<CommandServices>(real_command_services());

  shell::Builder builder;
  builder.plugin(shell::opener_plugin())
      .plugin(shell::dialog_plugin())
      .manage(state)
      .invoke_handler(commands)
      .options(shell::ShellOptions{shell::TestHooks{env_flag("MORVANE_TEST_HOOKS")}, automation});

  auto bundle = assets::embedded_asset_bundle();
  auto context = run_on_startup_thread<AppContext>(
      "app-context", [bundle]() mutable { return create_app_context(std::move(bundle)); });
  if (!context) {
    if (context.error().kind == StartupFailure::ThreadNotCreated) {
      std::cerr << "unable to create thread with 8MiB stack: " << context.error().text << std::endl;
    } else {
      std::cerr << "error: the application context failed while it was being created: " << context.error().text
                << std::endl;
    }
    std::_Exit(FATAL_STARTUP_EXIT);
  }

  auto status = builder.run(std::move(*context));
  if (!status) {
    std::cerr << "error while running the application: " << status.error() << std::endl;
    std::_Exit(FATAL_STARTUP_EXIT);
  }
  return *status;
}

}  // namespace morvane
