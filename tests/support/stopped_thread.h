#pragma once

// A thread of this process stopped from outside while the others run on, as a loaded or swapping
// machine or a debugger stops one.

#include "common/result.h"

#include <chrono>
#include <sys/types.h>

namespace velmorin::test_support {

// Whether thread `thread` of this process is stopped by a tracer.
bool thread_stopped(pid_t thread);

// Stops thread `thread` of this process for `length`, from a child that traces it; an error when
// the system does not let a process be traced.
Result<void> stop_thread_for(pid_t thread, std::chrono::milliseconds length);

} // namespace velmorin::test_support
