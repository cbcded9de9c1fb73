/*
 * Runs a probe program from the fakes folder through spawn_child with different ChildSpecs. It
 * checks what the child sees (arguments, environment, working folder, input, signal state) and
 * what the parent gets back (both output streams, exit status, start errors, output-file modes).
 * start turns a spawn error into a test failure and a null handle. run waits up to DEADLINE and
 * collects status, output and signal. The last tests cover lifetime: a timed wait then a kill, the
 * whole group ending when the handle is dropped, and a child outliving the thread that started it.
 */
#include "platform/child_process.h"
#include "support/temp_home.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace velmorin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path PROBE = fs::path(VELMORIN_FAKES_DIR) / "child-probe";
constexpr auto DEADLINE = 30s;

ChildSpec probe(std::vector<std::string> arguments)
{
    return ChildSpec{
        .program = PROBE, .arguments = std::move(arguments), .environment = inherited_environment()
    };
}

std::unique_ptr<Child> start(ChildSpec launch)
{
    auto child = spawn_child(std::move(launch));
    if (!child)
        ADD_FAILURE() << child.error().message;
    return child ? std::move(*child) : nullptr;
}

struct Finished {
    int status;
    std::string out;
    std::string err;
    std::optional<int> signal;
};

Finished run(ChildSpec launch)
{
    auto child = start(std::move(launch));
    if (!child)
        return { -1, "", "", std::nullopt };
    auto status = child->wait_for_exit(DEADLINE);
    EXPECT_TRUE(status.has_value());
    return { status.value_or(-1), child->stdout_text(), child->stderr_text(), child->end_signal() };
}

int pidfd_open(pid_t pid, unsigned flags)
{
    // Called through syscall directly, so a failure returns -1 and sets errno.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

// Waits (by pidfd, no polling) until a process that is not our child has ended.
bool ends_within(pid_t pid, std::chrono::milliseconds limit)
{
    int fd = pidfd_open(pid, 0);
    // ESRCH means the process is already gone, which counts as ended.
    if (fd < 0)
        return errno == ESRCH;
    pollfd entry{ fd, POLLIN, 0 };
    // A pidfd becomes readable when its process ends, so poll returns 1 then and 0 on timeout.
    int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    ::close(fd);
    return ready == 1;
}

fs::path fresh_folder()
{
    // The pid and test name keep concurrent runs and separate tests out of each other's folders.
    auto folder = fs::temp_directory_path()
        / ("child-process-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

} // namespace

TEST(ChildProcess, ArgumentsArriveUnchangedWithoutAShell)
{
    // Values a shell would split, expand, glob or unquote, plus an empty argument that must
    // survive as its own line.
    std::vector<std::string> arguments = { "two words", "", "$HOME", "a;b|c", "'quoted'", "\"x\"", "*" };
    std::vector<std::string> call = { "args" };
    call.insert(call.end(), arguments.begin(), arguments.end());
    auto done = run(probe(call));
    std::string expected;
    for (const auto& argument : arguments)
        expected += argument + "\n";
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, expected);
}

TEST(ChildProcess, EnvironmentIsExactlyTheOneGiven)
{
    ::setenv("VELMORIN_PROBE_PARENT_ONLY", "1", 1);
    ChildSpec launch = probe({ "env", "VELMORIN_PROBE_PARENT_ONLY" });
    launch.environment = { { "VELMORIN_PROBE", "given" } };
    // The given environment replaces the parent's entirely, so a variable set only in the parent
    // reads as unset.
    EXPECT_EQ(run(launch).out, "<unset>\n");

    launch.arguments = { "env", "VELMORIN_PROBE" };
    EXPECT_EQ(run(launch).out, "given\n");
    ::unsetenv("VELMORIN_PROBE_PARENT_ONLY");
}

TEST(ChildProcess, RunsInTheWorkingFolderWithEmptyInput)
{
    auto folder = fresh_folder();
    ChildSpec launch = probe({ "cwd" });
    launch.working_directory = folder;
    EXPECT_EQ(run(launch).out, fs::canonical(folder).string() + "\n");
    // Launched without any input set, the probe's stdin report is 0.
    EXPECT_EQ(run(probe({ "stdin" })).out, "0\n");
    fs::remove_all(folder);
}

TEST(ChildProcess, BothPipesAreDrainedTogether)
{
    // Far beyond a pipe's buffer, written to standard error first: a reader that waits for
    // standard output alone would stall the child for good.
    constexpr size_t size = 4 * 1024 * 1024;
    // 4 MiB on each stream, both checked to arrive complete.
    auto done = run(probe({ "flood", std::to_string(size) }));
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out.size(), size);
    EXPECT_EQ(done.err.size(), size);
}

TEST(ChildProcess, ExitStatusCountsSignalsAsFailures)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::optional<int> signal;
    };
    // A plain exit n gives status n and no signal. Death by signal s gives 128+s and signal s, so
    // only end_signal tells the 128+SIGKILL exit apart from a real kill.
    const Case cases[] = {
        { { "exit", "0" }, 0, std::nullopt },
        { { "exit", "3" }, 3, std::nullopt },
        { { "exit", "255" }, 255, std::nullopt },
        // The status a kill gives, but by the child's own exit.
        { { "exit", std::to_string(128 + SIGKILL) }, 128 + SIGKILL, std::nullopt },
        { { "signal", std::to_string(SIGTERM) }, 128 + SIGTERM, SIGTERM },
        { { "signal", std::to_string(SIGKILL) }, 128 + SIGKILL, SIGKILL },
        { { "signal", std::to_string(SIGSEGV) }, 128 + SIGSEGV, SIGSEGV },
    };
    for (const auto& c : cases) {
        auto done = run(probe(c.arguments));
        EXPECT_EQ(done.status, c.status) << c.arguments[1];
        EXPECT_EQ(done.signal, c.signal) << c.arguments[1];
    }
}

TEST(ChildProcess, StartsWithNoSignalBlockedOrIgnored)
{
    // The program ignores SIGPIPE, and the asking thread may block signals of its own.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigset_t mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &mask);
    std::string out = run(probe({ "signals" })).out;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    std::signal(SIGPIPE, previous);
    // Both masks are all zeros in the kernel's status-line format.
    EXPECT_EQ(out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ChildProcess, StartFailuresAreErrorsNotChildren)
{
    auto folder = fresh_folder();
    struct Case {
        ChildSpec launch;
        std::string reason;
    };
    ChildSpec missing_folder = probe({ "cwd" });
    missing_folder.working_directory = folder / "gone";
    ChildSpec not_executable{ .program = folder / "plain.txt" };
    test_support::write_file(folder / "plain.txt", "text");
    ChildSpec bad_log = probe({ "cwd" });
    bad_log.output_file = folder / "gone" / "out.log";
    // Each failure comes back as an error that starts with "start <program>" and carries the
    // system reason. This includes an output file whose folder is missing.
    const Case cases[] = {
        { ChildSpec{ .program = folder / "no-such-program" }, "No such file or directory" },
        { missing_folder, "No such file or directory" },
        { not_executable, "Permission denied" },
        { bad_log, "No such file or directory" },
    };
    for (const auto& c : cases) {
        auto child = spawn_child(c.launch);
        ASSERT_FALSE(child) << c.launch.program;
        EXPECT_EQ(child.error().message.rfind("start " + c.launch.program.string(), 0), 0u)
            << child.error().message;
        EXPECT_NE(child.error().message.find(c.reason), std::string::npos) << child.error().message;
    }
    fs::remove_all(folder);
}

TEST(ChildProcess, OutputFileIsAppendedOrTruncated)
{
    auto folder = fresh_folder();
    auto log = folder / "server.log";
    ChildSpec first = probe({ "args", "one" });
    first.output_file = log;
    ChildSpec second = probe({ "flood", "3" });
    second.output_file = log;
    EXPECT_EQ(run(first).status, 0);
    auto done = run(second);
    EXPECT_EQ(done.out, "");
    // The default mode appends: "one\n" from the first run, then six x's, since flood 3 wrote
    // three bytes to each stream and both went to the file, leaving captured output empty.
    EXPECT_EQ(test_support::read_file(log), "one\nxxxxxx");

    first.output_file_mode = OutputFileMode::Truncate;
    run(first);
    EXPECT_EQ(test_support::read_file(log), "one\n");
    fs::remove_all(folder);
}

TEST(ChildProcess, WaitWithTimeoutThenKill)
{
    auto child = start(probe({ "hang" }));
    ASSERT_TRUE(child);
    // try_wait returns at once while the child still runs.
    EXPECT_EQ(child->try_wait(), std::nullopt);
    EXPECT_EQ(child->wait_for_exit(20ms), std::nullopt);
    EXPECT_EQ(child->end_signal(), std::nullopt);
    child->kill();
    // The maximum duration waits without a limit.
    EXPECT_EQ(child->wait_for_exit(std::chrono::milliseconds::max()), 128 + SIGKILL);
    EXPECT_EQ(child->try_wait(), 128 + SIGKILL);
    EXPECT_EQ(child->end_signal(), SIGKILL);
    child->kill(); // harmless once ended
}

TEST(ChildProcess, DroppingTheHandleEndsTheWholeGroup)
{
    auto child = start(probe({ "grandchild" }));
    ASSERT_TRUE(child);
    // The child exits at once; the grandchild it leaves behind still runs in its group.
    EXPECT_EQ(child->wait_for_exit(DEADLINE), 0);
    // The "0" prefix keeps stoi from throwing on empty output, giving 0, which the next assertion
    // rejects.
    pid_t grandchild = std::stoi("0" + child->stdout_text());
    ASSERT_GT(grandchild, 0);
    pid_t pid = child->pid();
    child.reset();
    // Dropping the handle has reaped the child, so its pid no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1); // reaped
    EXPECT_TRUE(ends_within(grandchild, DEADLINE));
}

TEST(ChildProcess, OutlivesTheThreadThatAskedForIt)
{
    // The parent-death signal follows the forking thread; children asked for by a short-lived
    // thread must not die when that thread ends.
    std::unique_ptr<Child> child;
    std::thread([&] { child = start(probe({ "hang" })); }).join();
    ASSERT_TRUE(child);
    // The child is still running after the thread that started it has ended.
    EXPECT_EQ(child->wait_for_exit(100ms), std::nullopt);
    child->kill();
    EXPECT_EQ(child->wait_for_exit(DEADLINE), 128 + SIGKILL);
}
