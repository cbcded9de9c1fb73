#include "support/stopped_thread.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmorin::test_support {

bool thread_stopped(pid_t thread)
{
    std::string stat;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(thread) + "/stat"), stat);
    // "TID (NAME) STATE ...": the name may hold anything, its last parenthesis ends it.
    auto name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 't';
}

Result<void> stop_thread_for(pid_t thread, std::chrono::milliseconds length)
{
    // Yama lets only an ancestor trace a process, unless the process says otherwise.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return Error::from_errno("pipe");
    pid_t child = ::fork();
    if (child < 0) {
        auto failed = Error::from_errno("fork");
        ::close(report[0]);
        ::close(report[1]);
        return failed;
    }
    if (child == 0) {
        // Only system calls here: the parent's other threads may have held any lock at the fork.
        int error = 0;
        if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0
            || ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) {
            error = errno;
        } else {
            int status = 0;
            ::waitpid(thread, &status, __WALL);
        }
        [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        if (error == 0) {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
            timespec pause{ static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(length - seconds).count()) };
            while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
            ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int error = -1;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (got != sizeof error)
        return Error{ "the tracing child ended without a word" };
    if (error != 0)
        return Error::from_errno("ptrace", error);
    return {};
}

StopBursts::StopBursts(pid_t thread, std::chrono::milliseconds stop, std::chrono::milliseconds period)
{
    m_stopper = std::thread([this, thread, stop, period] {
        while (!m_done) {
            if (auto stopped = stop_thread_for(thread, stop); !stopped) {
                m_failure = stopped.error();
                m_failed = true;
                return;
            }
            // The rest of the period it runs, however long the stop took to set up.
            std::this_thread::sleep_for(period - stop);
        }
    });
}

StopBursts::~StopBursts()
{
    m_done = true;
    m_stopper.join();
}

std::optional<Error> StopBursts::failure()
{
    if (!m_failed)
        return std::nullopt;
    return m_failure;
}

} // namespace velmorin::test_support
