/*
 * Tests log_latency and append_latency_line. Each line is a numeric stamp, a space and the text,
 * ending in a newline, and a file above LATENCY_LOG_LIMIT bytes is emptied before the new line is
 * appended.
 */
#include "modules/files/latency_log.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

using namespace velmorin;
using velmorin::test_support::read_file;
using velmorin::test_support::TempHome;

TEST(LatencyLog, CreatesTheFileAndAppendsStampedLines)
{
    TempHome home;
    log_latency("[AI Polish] first");
    log_latency("second");
    auto text = read_file(home.home() / ".velmorin" / "logs" / "latency.log");
    auto first_space = text.find(' ');
    ASSERT_NE(first_space, std::string::npos);
    // A stamp above 1,600,000,000 rules out a zero or small counter standing in for the clock.
    EXPECT_GT(std::stoll(text.substr(0, first_space)), 1'600'000'000);
    EXPECT_NE(text.find(" [AI Polish] first\n"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find(" second\n"), std::string::npos);
}

TEST(LatencyLog, EmptiesAFileOnlyWhenAboveTheLimit)
{
    TempHome home;
    // At exactly the limit the file is kept: limit bytes of x plus the 9 bytes of "42 entry\n".
    // One byte over, only the new line remains.
    for (auto [size, kept] :
        { std::pair{ LATENCY_LOG_LIMIT + 1, false }, std::pair{ LATENCY_LOG_LIMIT, true } }) {
        auto file = home.root() / ("latency-" + std::to_string(size) + ".log");
        velmorin::test_support::write_file(file, std::string(size, 'x'));
        append_latency_line(file, "entry", 42);
        auto text = read_file(file);
        if (kept) {
            EXPECT_EQ(text.size(), size + std::string("42 entry\n").size());
        } else {
            EXPECT_EQ(text, "42 entry\n");
        }
    }
}

TEST(LatencyLog, AnUnwritableFolderIsIgnored)
{
    TempHome home;
    // A path whose folder does not exist must not throw or abort; the call just returns.
    append_latency_line(home.root() / "missing" / "latency.log", "entry", -5);
    SUCCEED();
}
