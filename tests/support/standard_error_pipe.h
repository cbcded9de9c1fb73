#pragma once

// Standard error replaced by a pipe whose other end the test holds, as when the program runs as
// `velmorin 2>&1 | less`.

#include <chrono>
#include <string>

namespace velmorin::test_support {

class StandardErrorPipe {
public:
    StandardErrorPipe();
    // Standard error is what it was; a writer still waiting on the pipe is let go.
    ~StandardErrorPipe();
    StandardErrorPipe(const StandardErrorPipe&) = delete;
    StandardErrorPipe& operator=(const StandardErrorPipe&) = delete;

    bool open() const { return m_read >= 0; }
    // Fills the pipe until it takes no more: a reader that stopped reading. A write to standard
    // error then waits until `read_for` reads.
    void fill();
    // Reads until what came holds `text` or `timeout` passes; true when it does. What filled
    // the pipe is passed over.
    bool read_for(const std::string& text, std::chrono::milliseconds timeout);
    // What was read so far, without what filled the pipe.
    const std::string& text() const { return m_text; }
    // The reader goes away, as a pager that has quit: a write waiting on the pipe, and every
    // later one, fails with EPIPE and raises SIGPIPE in the thread that writes.
    void go_away();

private:
    int m_read = -1;
    int m_saved = -1;
    std::size_t m_filler = 0;
    std::string m_text;
};

} // namespace velmorin::test_support
