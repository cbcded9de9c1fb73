/*
 * Forks child processes for tests of interrupted writing: one that repeats a write until it is
 * killed midway, one that ends at once to give a free PID, and one that waits until it is killed.
 * Every child is forked by start_child and reaped by reap, so none is left behind as a zombie.
 */
#include "support/cut_off_writes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin::test_support {

namespace {

bool holds_a_temporary_file_of(const fs::path& folder, pid_t pid)
{
    // Matches names such as ".data.tmp-4321-7" for PID 4321. The closing dash keeps PID 43 from
    // matching, since ".tmp-43-" does not occur in ".tmp-4321-".
    const auto mark = ".tmp-" + std::to_string(pid) + "-";
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().find(mark) != std::string::npos)
            return true;
    }
    return false;
}

void reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
}

pid_t start_child(const std::function<void()>& body)
{
    // Flushes stdio buffers before forking, or text still buffered would be written twice, once by
    // the parent and once by the child.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child runs the body and leaves with _exit, so the parent's atexit handlers and static
    // destructors do not run a second time in the copy.
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return pid;
}

} // namespace

pid_t kill_a_writer_midway(
    const fs::path& folder, const std::function<void()>& write, std::chrono::seconds patience)
{
    pid_t child = start_child([&] {
        for (;;)
            write();
    });
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Polls without pause until a temporary file of this child shows up or time runs out.
        if (!holds_a_temporary_file_of(folder, child))
            continue;
        ::kill(child, SIGSTOP);
        int status = 0;
        // WUNTRACED makes the wait return once the child has actually stopped, so the second look
        // sees a folder the child can no longer change.
        while (::waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) { }
        // The file is still there with the child frozen, so the kill lands in the middle of a
        // write. If it was renamed in between, the child is resumed and the hunt goes on.
        if (holds_a_temporary_file_of(folder, child)) {
            ::kill(child, SIGKILL);
            reap(child);
            return child;
        }
        ::kill(child, SIGCONT);
    }
    ::kill(child, SIGKILL);
    reap(child);
    return 0;
}

pid_t ended_process()
{
    // The empty body ends at once, and reaping frees the PID.
    pid_t pid = start_child([] {});
    reap(pid);
    return pid;
}

RunningProcess::RunningProcess()
    : m_pid(start_child([] {
        for (;;)
            ::pause();
    }))
{
}

RunningProcess::~RunningProcess()
{
    ::kill(m_pid, SIGKILL);
    reap(m_pid);
}

} // namespace velmorin::test_support
