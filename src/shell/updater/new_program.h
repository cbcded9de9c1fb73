#pragma once

// The program an update put in place, started by the one it replaces, which waits for it to
// serve before it ends. The new program proves that it serves through a socket only the two of
// them hold: it writes the port its bridge listens on there. Anything else answering on that
// port (another user's program that took it meanwhile) proves nothing.

#include "common/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sys/types.h>

namespace velmorin {

// Names, in the new program's environment, its end of the socket to the program it replaces.
constexpr const char* HAND_OVER_FD_VARIABLE = "VELMORIN_HAND_OVER_FD";

class NewProgram {
public:
    // Starts the program as a child of this process in a session of its own, with none of our
    // descriptors but the standard ones and its end of the hand-over socket.
    static Result<NewProgram> start(const std::filesystem::path& program_file);
    // Ends a program still held (SIGKILL) and reaps it.
    ~NewProgram();
    NewProgram(NewProgram&& other) noexcept;
    NewProgram& operator=(NewProgram&&) = delete;
    NewProgram(const NewProgram&) = delete;

    // Waits until the program reports that it serves on 127.0.0.1:`port`, with `deadline` at
    // most. An error when it ended first, reported another port, stayed silent, or `stop` was
    // set.
    Result<void> wait_until_serving(
        std::uint16_t port, std::chrono::milliseconds deadline, const std::atomic<bool>* stop = nullptr);

    // Leaves the program running when this object goes.
    void let_run() { m_pid = -1; }
    pid_t pid() const { return m_pid; }

private:
    NewProgram(pid_t pid, int report_fd)
        : m_pid(pid)
        , m_report_fd(report_fd)
    {
    }
    pid_t m_pid;
    int m_report_fd;
};

// In a program that an update started: its end of the hand-over socket.
class ServingReport {
public:
    // Takes the socket that HAND_OVER_FD_VARIABLE names, if any, and takes the name out of the
    // environment; the socket is kept from this program's own children. Call before any
    // thread starts.
    static ServingReport take_from_environment();
    ~ServingReport();
    ServingReport(ServingReport&& other) noexcept;
    ServingReport& operator=(ServingReport&&) = delete;
    ServingReport(const ServingReport&) = delete;

    // Tells the program that started this one that it serves on `port`, then lets go of the
    // socket. Nothing when no update started this program.
    void send(std::uint16_t port);

private:
    explicit ServingReport(int fd)
        : m_fd(fd)
    {
    }
    int m_fd;
};

} // namespace velmorin
