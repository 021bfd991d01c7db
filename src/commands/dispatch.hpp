#pragma once
// The handler of every application command the page (or the harness) invokes.
#include <array>
#include <string>
#include <string_view>

#include "commands/command_context.hpp"
#include "commands/invocation.hpp"
#include "core/shutdown.hpp"

namespace morvane {

// The twelve command names, in matching order.
extern const std::array<std::string_view, 12> COMMAND_NAMES;

// Starts the named command as its own task on `context.executor` and returns true, or returns
// false when the name is not exactly one of the twelve; the invocation is then left untouched,
// for the caller to answer with command_not_found_error.
// Never waits: decoding, the work and the answer all happen in the started task.
bool dispatch_command(const CommandContext& context, Invocation&& invocation);

// The error with which the caller answers a name that dispatch_command did not handle.
std::string command_not_found_error(std::string_view name);

// Sets the stop flag of `context`'s jobs once the runtime begins to shut down, so each takes its
// stop path while its waits end; for as long as the registration is held.
[[nodiscard]] ShutdownSignal::Registration stop_jobs_at_shutdown(const CommandContext& context);

// Ends the jobs running now (a contract fetch among them), as the application's end would, because
// the page that started them is gone and nothing else could stop them: their DevTools calls and
// HTTP transfers end at once (with PAGE_GONE), their waits end, a billing export is not written,
// a fetch writes no cache, their browsers close, and no further line of theirs is sent. True when
// a job was running. Until they have ended, a job command or contract fetch started meanwhile
// waits for them, with one log line, before it clears the stop flag; one that was already waiting
// belongs to the gone page and ends without running.
bool end_jobs_of_a_gone_page(const CommandContext& context);

// dispatch_command, answering an unknown name with command_not_found_error itself.
void dispatch_or_reject(const CommandContext& context, Invocation invocation);

}  // namespace morvane
