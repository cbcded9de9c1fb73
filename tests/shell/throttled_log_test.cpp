#include "shell/throttled_log.h"
#include "support/standard_error_pipe.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;

namespace {

// Far above what a loaded machine takes to write a line.
constexpr auto WRITTEN_BOUND = 20s;

// One local client refused 121,210 times in 10 s wrote as many lines into the user's journal.
TEST(ThrottledLog, AFloodWritesOneLineAndThenHowManyWereLeftOut)
{
    StandardErrorPipe standard_error;
    ASSERT_TRUE(standard_error.open());
    {
        BackgroundLog out;
        ThrottledLog log(out, 60s);
        for (int i = 0; i < 100'000; ++i)
            log.write("bridge: refused");
    }
    const std::string flood = "bridge: refused\nbridge: refused (and 99998 more like it)\n";
    EXPECT_TRUE(standard_error.read_for(flood, WRITTEN_BOUND)) << standard_error.text();
    EXPECT_EQ(standard_error.text(), flood);

    {
        BackgroundLog out;
        ThrottledLog log(out, 1s);
        for (int i = 0; i < 10; ++i)
            log.write("bridge: refused");
        std::this_thread::sleep_for(1100ms);
        log.write("bridge: refused again");
    }
    const std::string later = "bridge: refused\nbridge: refused again (9 like it left out before it)\n";
    EXPECT_TRUE(standard_error.read_for(flood + later, WRITTEN_BOUND)) << standard_error.text();
    EXPECT_EQ(standard_error.text(), flood + later);
}

// A pipe nobody reads: writing never waits on it, what does not fit is counted, and all that
// was kept comes out in order once the reader goes on. (The bridge's thread wrote its refusals
// to standard error itself, and stood still while the pipe was full.)
TEST(BackgroundLog, ABlockedStandardErrorNeverHoldsUpTheWriterAndCountsWhatItLeavesOut)
{
    StandardErrorPipe standard_error;
    ASSERT_TRUE(standard_error.open());
    standard_error.fill();
    const std::string line(99, 'x');
    constexpr int LINES = 2000;
    {
        BackgroundLog log;
        // Returns at once, though nothing can be written. Writes that waited on the pipe would
        // hold the test only until the pipe is read below.
        auto writing = std::async(std::launch::async, [&] {
            for (int i = 0; i < LINES; ++i)
                log.write(line);
            log.write("the last line");
        });
        const bool returned = writing.wait_for(WRITTEN_BOUND) == std::future_status::ready;
        EXPECT_TRUE(standard_error.read_for("the last line\n", WRITTEN_BOUND))
            << standard_error.text().size();
        writing.wait();
        ASSERT_TRUE(returned) << "the writes waited on the pipe";
    }
    // Every line either written or counted where it was left out, and the last one after them.
    std::istringstream text(standard_error.text());
    const std::string left_out = " log lines were left out while standard error took none";
    std::size_t kept = 0;
    std::size_t counted = 0;
    std::string last;
    for (std::string written; std::getline(text, written); last = written) {
        if (written == line)
            ++kept;
        else if (auto at = written.find(left_out);
                 at != std::string::npos && at + left_out.size() == written.size())
            counted += std::stoul(written.substr(0, at));
    }
    EXPECT_EQ(last, "the last line");
    EXPECT_EQ(kept + counted, static_cast<std::size_t>(LINES));
    // What fits while it waits, give or take the one it is writing.
    const std::size_t fitting = BackgroundLog::MOST_WAITING_BYTES / (line.size() + 1);
    EXPECT_GE(kept, fitting - 1);
    EXPECT_LE(kept, fitting + 2);
}

} // namespace
