#pragma once
// The operations behind the commands as the application runs them: the real jobs, the contract
// fetch, the workbook check, the settings file, the contract-list cache and the credential entry.
#include "commands/command_context.hpp"

namespace morvane {

CommandServices real_command_services();

}  // namespace morvane
