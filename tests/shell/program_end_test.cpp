/*
 * Checks that a child started through spawn_child dies when the program that started it is killed
 * with SIGKILL, and that launch keys have the expected shape. The kill test runs this same test
 * binary again through /proc/self/exe, with a gtest filter and an environment variable set, so
 * that only the helper test runs there. The helper spawns a long sleep, prints the sleep's pid on
 * a line of its own and pauses. The parent reads that pid from a pipe, kills the helper and polls
 * until the sleep has ended.
 */
#include "lib/launch_key.h"
#include "platform/child_process.h"
#include "support/wait_until.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;

extern char** environ;

namespace {

constexpr const char* HELPER_VARIABLE = "VELMORIN_TEST_HOLD_CHILD";

// Gone, or a zombie no one has reaped yet: either way it no longer runs.
bool process_ended(pid_t pid)
{
    // Signal 0 only probes whether the pid exists, and ESRCH means no such process exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A zombie still answers kill, so the state letter in /proc/<pid>/stat is read instead. It
    // follows the last ')' and a space, searched from the end because the command name in
    // parentheses may itself hold ')'. For "123 (sleep) Z ...", close + 2 lands on 'Z'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Runs only inside the helper process below: starts a long child the way the program does,
// reports its pid and waits to be killed.
TEST(ProgramEnd, HelperHoldsAChild)
{
    // Skipped in a normal run, since only the spawned copy has the variable set.
    if (!std::getenv(HELPER_VARIABLE))
        GTEST_SKIP() << "runs only as the helper of ChildrenDieWhenTheProgramIsKilled";
    auto child = spawn_child(
        { .program = "/bin/sleep", .arguments = { "600" }, .environment = inherited_environment() });
    ASSERT_TRUE(child);
    // The leading newline puts the marker at the start of a line even after gtest's own output.
    // The flush sends it through the pipe at once, because stdout to a pipe is fully buffered.
    std::printf("\nchild %d\n", static_cast<int>((*child)->pid()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

TEST(ProgramEnd, ChildrenDieWhenTheProgramIsKilled)
{
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::string filter = "--gtest_filter=ProgramEnd.HelperHoldsAChild";
    char* argv[] = { const_cast<char*>("/proc/self/exe"), filter.data(), nullptr };
    ::setenv(HELPER_VARIABLE, "1", 1);
    pid_t helper = 0;
    // The variable is set only around posix_spawn, so the helper inherits it through environ and
    // this process is left without it.
    int spawned = posix_spawn(&helper, "/proc/self/exe", &actions, nullptr, argv, environ);
    ::unsetenv(HELPER_VARIABLE);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ASSERT_EQ(spawned, 0);

    std::string text;
    char buffer[256];
    pid_t child = 0;
    // Reads until both the marker and the newline after the pid have arrived, because the pid can
    // be split across reads. The offset at + 7 skips the seven characters of "\nchild ". A read of
    // 0 or less means the helper ended before reporting.
    while (!child) {
        ssize_t got = ::read(output[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0) << text;
        text.append(buffer, static_cast<std::size_t>(got));
        auto at = text.find("\nchild ");
        if (at != std::string::npos && text.find('\n', at + 1) != std::string::npos)
            child = std::atoi(text.c_str() + at + 7);
    }
    ::close(output[0]);
    // Makes sure the sleep is running before the kill, so the final check cannot pass because the
    // child had already ended.
    ASSERT_FALSE(process_ended(child));

    ::kill(helper, SIGKILL);
    int status = 0;
    ::waitpid(helper, &status, 0);
    EXPECT_TRUE(wait_until([&] { return process_ended(child); }))
        << "child " << child << " outlived the program";
}

TEST(LaunchKey, IsThePrefixAnd128RandomBitsInHex)
{
    // The two keys must differ, and each must be the three-character prefix followed by 32
    // lowercase hex digits.
    auto first = make_launch_api_key();
    auto second = make_launch_api_key();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 3u + 32u);
    EXPECT_EQ(first->substr(0, 3), LAUNCH_KEY_PREFIX);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef", 3), std::string::npos);
    EXPECT_NE(*first, *second);
}

} // namespace
