#include "shell/throttled_log.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace velmorin;
using namespace std::chrono_literals;

namespace {

// One local client refused 121,210 times in 10 s wrote as many lines into the user's journal.
TEST(ThrottledLog, AFloodWritesOneLineAndThenHowManyWereLeftOut)
{
    testing::internal::CaptureStderr();
    {
        ThrottledLog log(60s);
        for (int i = 0; i < 100'000; ++i)
            log.write("bridge: refused");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "bridge: refused\nbridge: refused (and 99998 more like it)\n");

    testing::internal::CaptureStderr();
    {
        ThrottledLog log(1s);
        for (int i = 0; i < 10; ++i)
            log.write("bridge: refused");
        std::this_thread::sleep_for(1100ms);
        log.write("bridge: refused again");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "bridge: refused\nbridge: refused again (9 like it left out before it)\n");
}

} // namespace
