/*
 * Checks that raise_descriptor_limit lifts the soft open-file limit to the hard one and returns
 * that value, while programs started through spawn_child and spawn_detached still see the soft
 * limit that was in force before the raise. SavedDescriptorLimit records the limit first and puts
 * it back when the test's scope ends, so later tests in the process start from the same limit.
 */
#include "platform/child_process.h"
#include "platform/descriptor_limit.h"
#include "platform/opener.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace velmorin;
using namespace std::chrono_literals;

namespace {

// The test's own limit comes back whatever the test did with it.
class SavedDescriptorLimit {
public:
    SavedDescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~SavedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    rlim_t hard() const { return m_saved.rlim_max; }

private:
    rlimit m_saved{};
};

rlim_t soft_limit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

} // namespace

TEST(DescriptorLimit, TheProgramRunsAtTheHardLimitAndSideProgramsAtTheOneItWasGiven)
{
    SavedDescriptorLimit saved;
    constexpr rlim_t GIVEN = 256;
    // An infinite hard limit always lies above 256, but a finite one at or below 256 leaves no
    // room for a lower soft limit, so the test skips.
    if (saved.hard() != RLIM_INFINITY && saved.hard() <= GIVEN)
        GTEST_SKIP() << "the hard limit is too low to lower the soft one below it";
    // Started as a login session starts programs: a soft limit below the hard one.
    rlimit given{ GIVEN, saved.hard() };
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &given), 0);

    auto raised = raise_descriptor_limit();
    ASSERT_TRUE(raised) << raised.error().message;
    EXPECT_EQ(soft_limit(), saved.hard());
    EXPECT_EQ(*raised, static_cast<unsigned long>(saved.hard()));

    // Both ways the program starts side programs.
    auto child = spawn_child({ .program = "/bin/sh", .arguments = { "-c", "ulimit -Sn" } });
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ((*child)->wait_for_exit(30s), 0);
    EXPECT_EQ((*child)->stdout_text(), std::to_string(GIVEN) + "\n");

    test_support::TempHome home;
    const auto written = home.root() / "limit.txt";
    auto detached = spawn_detached(
        { "sh", "-c", "ulimit -Sn > \"$0\".part && mv \"$0\".part \"$0\"", written.string() });
    ASSERT_TRUE(detached) << detached.error().message;
    // The script writes to a .part file and then renames it, so the file appears only once its
    // whole content is there; the test has no handle on the detached child to wait for.
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(written); }, 30s));
    EXPECT_EQ(test_support::read_file(written), std::to_string(GIVEN) + "\n");
}
