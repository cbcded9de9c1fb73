/*
 * Sets the append-only attribute on a path when constructed and clears it when destroyed, by
 * running chattr as a child process. A failure to set it is kept as a refusal text instead of
 * being thrown.
 */
#include "support/append_only.h"

#include "support/spawn_process.h"

#include <cerrno>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace velmorin::test_support {

namespace {

// The exit status of `chattr FLAG PATH`; -1 when it could not be run or did not exit.
int run_chattr(const std::string& flag, const fs::path& path)
{
    pid_t pid = spawn_process({ "chattr", flag, path.string() }, inherited({ "PATH" }));
    if (pid == 0)
        return -1;
    int status = 0;
    // Waits again when a signal interrupts the wait, so an interruption is not taken as the
    // child's end.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

AppendOnly::AppendOnly(fs::path path)
    : m_path(std::move(path))
{
    // A negative status means chattr never ran or did not exit normally. A positive one is
    // chattr's own failure.
    int status = run_chattr("+a", m_path);
    if (status < 0)
        m_refusal = "chattr could not be run: the package e2fsprogs is missing";
    else if (status > 0)
        m_refusal = "chattr +a " + m_path.string() + " failed with status " + std::to_string(status)
            + " (its message is above): the filesystem of the test's folder has no append-only attribute";
}

AppendOnly::~AppendOnly()
{
    // Clears the attribute only when it was set, since otherwise there is nothing to take away.
    if (set())
        run_chattr("-a", m_path);
}

} // namespace velmorin::test_support
