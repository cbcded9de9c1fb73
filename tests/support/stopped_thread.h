#pragma once

// A thread of this process stopped from outside while the others run on, as a loaded or swapping
// machine or a debugger stops one.

#include "common/result.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmorin::test_support {

// The ids of this process's threads named `name`.
std::vector<pid_t> threads_named(const std::string& name);

// Stops thread `thread` of this process for `length`, from a child that traces it; an error when
// the system does not let a process be traced.
Result<void> stop_thread_for(pid_t thread, std::chrono::milliseconds length);

} // namespace velmorin::test_support
