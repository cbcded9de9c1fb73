#pragma once

// The program an update put in place, started by the one it replaces, which waits for it to
// serve before it ends.

#include "common/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sys/types.h>

namespace velmorin {

class NewProgram {
public:
    // Starts the program as a child of this process in a session of its own, with none of our
    // descriptors but the standard ones.
    static Result<NewProgram> start(const std::filesystem::path& program_file);
    // Ends a program still held (SIGKILL) and reaps it.
    ~NewProgram();
    NewProgram(NewProgram&& other) noexcept;
    NewProgram& operator=(NewProgram&&) = delete;
    NewProgram(const NewProgram&) = delete;

    // Waits until the program answers HTTP on 127.0.0.1:`port`, with `deadline` at most. An
    // error when it ended first, stayed silent, or `stop` was set.
    Result<void> wait_until_serving(
        std::uint16_t port, std::chrono::milliseconds deadline, const std::atomic<bool>* stop = nullptr);

    // Leaves the program running when this object goes.
    void let_run() { m_pid = -1; }
    pid_t pid() const { return m_pid; }

private:
    explicit NewProgram(pid_t pid)
        : m_pid(pid)
    {
    }
    pid_t m_pid;
};

// True when something answers an HTTP request on 127.0.0.1:`port` within a second or two.
bool answers_http(std::uint16_t port);

} // namespace velmorin
