#pragma once

#include <chrono>
#include <thread>

namespace velmorin::test_support {

// Polls `condition` until it holds or the deadline passes; for states no event announces. The
// default deadline is for states that never come, far above what a loaded machine takes.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace velmorin::test_support
