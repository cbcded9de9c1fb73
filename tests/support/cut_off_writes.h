#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/types.h>

namespace velmorin::test_support {

// Starts a child process that calls `write` over and over, and kills it (SIGKILL) while one of
// its temporary files (".NAME.tmp-PID-N", PID the child's) is in `folder`: the child is stopped
// when one appears and killed only if one is still there, else it goes on. Reaps it and gives its
// PID, which then no process has; 0 when no write was caught in time.
pid_t kill_a_writer_midway(const std::filesystem::path& folder, const std::function<void()>& write,
    std::chrono::seconds patience = std::chrono::seconds(60));

// The PID of a child that has ended and been reaped: no process has it (until it is reused).
pid_t ended_process();

// A child that waits for its end, killed and reaped when this ends.
class RunningProcess {
public:
    RunningProcess();
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
};

} // namespace velmorin::test_support
