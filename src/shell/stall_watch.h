#pragma once

// How long a thread stood still when it was due to run: stopped, swapped out, or waiting for a
// processor on a loaded machine. Time it spent running, however long a turn of its work took,
// is never a stall; nor is the first `STALL_SLACK` of one, which any busy machine costs.

#include <chrono>
#include <optional>

namespace velmorin {

// Below this, lateness is the machine's ordinary jitter.
constexpr std::chrono::milliseconds STALL_SLACK{ 100 };

// A thread's two clocks, read together on that thread.
struct ThreadClocks {
    std::chrono::steady_clock::time_point wall;
    // Processor time the thread has used.
    std::chrono::nanoseconds ran{ 0 };
};

// The calling thread's clocks.
ThreadClocks read_thread_clocks();

class StallWatch {
public:
    // The time the thread stood still since the last reading, past the slack: time past the
    // moment this reading was due that the thread did not run. The next reading is due
    // `next_within` after this one (none: whenever, as when nothing is waited for).
    std::chrono::nanoseconds read(
        const ThreadClocks& now, std::optional<std::chrono::nanoseconds> next_within);

private:
    std::optional<std::chrono::steady_clock::time_point> m_due;
    std::chrono::nanoseconds m_ran{ 0 };
};

} // namespace velmorin
