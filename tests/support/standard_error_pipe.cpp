/*
 * Swaps descriptor 2 for the write end of a small pipe whose read end the object keeps: fill makes
 * later writers block, read_for drains the pipe and collects its text without filler bytes, and
 * go_away closes the read end.
 */
#include "support/standard_error_pipe.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmorin::test_support {

namespace {

// What fills the pipe: never part of a log line.
constexpr char FILLER = '\x01';

} // namespace

StandardErrorPipe::StandardErrorPipe()
{
    int ends[2];
    // On failure both descriptors stay -1: nothing is swapped, open() is false, read_for returns
    // false and the destructor does nothing.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    // A small pipe fills at once.
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    // Flushed first, so text already buffered for stderr goes where it was headed rather than into
    // the pipe.
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    m_read = ends[0];
}

StandardErrorPipe::~StandardErrorPipe()
{
    if (m_saved < 0)
        return;
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    // A write still waiting on the pipe ends with EPIPE.
    go_away();
}

void StandardErrorPipe::go_away()
{
    if (m_read >= 0)
        ::close(m_read);
    m_read = -1;
}

void StandardErrorPipe::fill()
{
    int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, FILLER);
    while (true) {
        ssize_t written = ::write(STDERR_FILENO, block.data(), block.size());
        if (written > 0)
            m_filler += static_cast<std::size_t>(written);
        else if (!(written < 0 && errno == EINTR))
            break;
    }
    // Blocking again, as standard error is.
    ::fcntl(STDERR_FILENO, F_SETFL, flags);
}

bool StandardErrorPipe::read_for(const std::string& text, std::chrono::milliseconds timeout)
{
    if (m_read < 0)
        return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // m_text keeps what earlier calls read, so text that arrived before this call still counts.
    while (m_text.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{ m_read, POLLIN, 0 };
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char bytes[4096];
        ssize_t got = ::read(m_read, bytes, sizeof bytes);
        // Zero means every write end is closed, so nothing more can arrive.
        if (got <= 0)
            return false;
        for (ssize_t i = 0; i < got; ++i) {
            if (bytes[i] != FILLER)
                m_text += bytes[i];
        }
    }
    return true;
}

} // namespace velmorin::test_support
