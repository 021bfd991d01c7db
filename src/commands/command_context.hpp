#pragma once
// What every command task is given: the runtime to run on, the application handle, the managed
// state, the portal origin for the jobs, and the operations behind the commands. The operations
// are plain functions so that tests can hand in fakes (a job that succeeds, fails, throws or is
// cancelled) and the application hands in the real jobs (commands/real_services.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/portal_settings.hpp"
#include "core/app_handle.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "state/app_state.hpp"

namespace morvane {

// A job gives the number of entries or rows it handled, or its error text.
template <class Config>
using JobFunction = std::function<Task<Result<std::uint64_t>>(AppHandlePtr, Config, StopFlag, PortalSettings)>;

struct CommandServices {
  JobFunction<UploadConfig> upload_job;
  JobFunction<RemoveConfig> remove_job;
  JobFunction<BillingConfig> billing_job;
  // Answers the contract list as its compact JSON text, or the error text. Runs as a job does:
  // once the command has cleared and published the stop flag, on an executor that carries its end.
  std::function<Task<Result<std::string>>(AppHandlePtr, std::string username, std::string password, PortalSettings)>
      fetch_contracts;
  std::function<Result<std::uint64_t>(const std::string& path)> validate_excel;
  // Settings, the contract-list cache and the credential entry: each answers its reply as JSON
  // text (kept byte for byte) or the error text with which the command is refused.
  std::function<Result<std::string>(AppHandle&)> load_config;
  std::function<Result<std::string>(AppHandle&, const AppConfig&)> save_config;
  std::function<Result<std::string>(AppHandle&)> get_cached_contracts;
  std::function<Result<std::string>(const std::string& username, const std::string& password)> save_credentials;
  std::function<Result<std::string>()> load_credentials;
  std::function<Result<std::string>()> delete_credentials;
};

struct CommandContext {
  Executor executor;
  AppHandlePtr app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  PortalSettings portal = PortalSettings::built_in();
  std::shared_ptr<const CommandServices> services = std::make_shared<CommandServices>();
};

}  // namespace morvane
