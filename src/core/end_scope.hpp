#pragma once
// Work that can be ended on its own, before the runtime ends: a job whose page is gone. The end
// signal travels with the executor the work is spawned on, so every operation the work starts,
// however deep (a browser launched inside a portal step, an HTTP transfer), finds it from its
// own executor, as it finds the runtime's shutdown, and nothing has to hand it down.
#include <memory>

#include "core/end_signal.hpp"
#include "core/runtime.hpp"

namespace morvane {

// `executor`, carrying `signal`: what runs on the result (and whatever it spawns on its own
// executor) answers to `signal`. `signal` should follow the runtime's shutdown
// (EndSignal(shutdown_signal(executor).ending())), so that work on it ends with the runtime too.
Executor with_end_signal(const Executor& executor, std::shared_ptr<EndSignal> signal);

// The end signal that work on `executor` answers to: the one with_end_signal gave it, or else
// the runtime's shutdown.
EndSignal& end_signal_of(const Executor& executor);

}  // namespace morvane
