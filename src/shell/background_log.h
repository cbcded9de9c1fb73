#pragma once

// Lines for standard error, written out by a short-lived thread of their own: the thread that
// logs never waits on the descriptor, which a full pipe (`velmorin 2>&1 | less`), a terminal
// stopped with Ctrl-S or a stuck file system can block for as long as they like. While the
// writer waits, what no longer fits is left out, counted, and said once writing goes on.

#include <cstddef>
#include <memory>
#include <string>
#include <unistd.h>

namespace velmorin {

class BackgroundLog {
public:
    // The most bytes of lines waiting to be written; beyond it lines are left out.
    static constexpr std::size_t MOST_WAITING_BYTES = 16 * 1024;

    explicit BackgroundLog(int descriptor = STDERR_FILENO);
    // Gives what is left a moment to be written, never longer: a writer that still waits then
    // carries on by itself.
    ~BackgroundLog();
    BackgroundLog(const BackgroundLog&) = delete;
    BackgroundLog& operator=(const BackgroundLog&) = delete;

    // One line, without its line end. Any thread; never waits on the descriptor.
    void write(std::string line);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace velmorin
