// What a thread's readings of its two clocks make of a turn: only time it did not run when it was
// due counts as standing still, and never the first tenth of a second of it.

#include "shell/stall_watch.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace std::chrono_literals;

namespace {

TEST(StallWatch, OnlyTimeTheThreadDidNotRunWhenDuePastTheSlackIsAStall)
{
    struct Case {
        const char* what;
        // The second reading was due this long after the first.
        std::chrono::milliseconds due;
        // It came this long after the first, the thread having run this much in between.
        std::chrono::milliseconds came;
        std::chrono::milliseconds ran;
        std::chrono::milliseconds stood;
    };
    const Case cases[] = {
        { "woken early by a client", 100ms, 40ms, 1ms, 0ms },
        { "woken on time", 100ms, 102ms, 1ms, 0ms },
        { "a turn that worked 300 ms", 0ms, 300ms, 300ms, 0ms },
        { "a turn that worked 300 ms, preempted for 50 ms of it", 0ms, 350ms, 300ms, 0ms },
        { "late by the slack", 100ms, 200ms, 0ms, 0ms },
        { "stopped 300 ms past its wake", 100ms, 400ms, 0ms, 200ms },
        { "stopped 300 ms in a turn", 0ms, 300ms, 0ms, 200ms },
        { "stopped 11 s in a turn that also worked 1 s", 0ms, 12'000ms, 1'000ms, 10'900ms },
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        StallWatch watch;
        EXPECT_EQ(watch.read({ start, 5s }, c.due), 0ns) << c.what;
        EXPECT_EQ(watch.read({ start + c.came, 5s + c.ran }, std::nullopt), c.stood) << c.what;
    }
}

TEST(StallWatch, AfterAnUnboundedWaitNothingIsLate)
{
    StallWatch watch;
    const auto start = std::chrono::steady_clock::now();
    watch.read({ start, 0s }, std::nullopt);
    EXPECT_EQ(watch.read({ start + 60s, 0s }, 0ms), 0ns);
    // Each reading sets when the next is due.
    EXPECT_EQ(watch.read({ start + 61s, 0s }, 0ms), 900ms);
}

} // namespace
