#pragma once
// The operations behind the commands as the application runs them: the real jobs, the contract
// fetch, the workbook check, the settings file, the contract-list cache and the credential entry.
#include "commands/command_context.hpp"

namespace morvane {

CommandServices real_command_services();

// Removes what an earlier run that was killed left behind: its browser launch folders in the
// temporary folder and its unfinished settings writes. What a live process owns stays. Called
// once at start-up, by the window application and the harness alike.
void remove_leftovers_of_dead_runs();

}  // namespace morvane
