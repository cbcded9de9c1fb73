#pragma once

// A thread of this process stopped from outside while the others run on, as a loaded or swapping
// machine or a debugger stops one.

#include "common/result.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace velmorin::test_support {

// Whether thread `thread` of this process is stopped by a tracer.
bool thread_stopped(pid_t thread);

// Stops thread `thread` of this process for `length`, from a child that traces it; an error when
// the system does not let a process be traced.
Result<void> stop_thread_for(pid_t thread, std::chrono::milliseconds length);

// Thread `thread` stopped for `stop` of every `period`, again and again until the end of this
// object, as a debugger, a limiter of processor time or a thrashing machine stops one.
class StopBursts {
public:
    StopBursts(pid_t thread, std::chrono::milliseconds stop, std::chrono::milliseconds period);
    ~StopBursts();
    StopBursts(const StopBursts&) = delete;
    StopBursts& operator=(const StopBursts&) = delete;

    // Why the thread could not be stopped, once it could not; the bursts then end.
    std::optional<Error> failure();

private:
    std::atomic<bool> m_done{ false };
    std::atomic<bool> m_failed{ false };
    Error m_failure;
    std::thread m_stopper;
};

} // namespace velmorin::test_support
