#pragma once

// A line that a flood of clients could repeat without end into the user's journal: written the
// first time, then at most once a period, saying how many like it were left out meanwhile; what
// was left out after the last one is counted when the log ends.

#include "shell/background_log.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace velmorin {

class ThrottledLog {
public:
    // Writes through `out`, which outlives it.
    explicit ThrottledLog(BackgroundLog& out, std::chrono::seconds period = std::chrono::seconds(60));
    ~ThrottledLog();
    ThrottledLog(const ThrottledLog&) = delete;
    ThrottledLog& operator=(const ThrottledLog&) = delete;

    // Written or counted. Any thread; never waits on standard error.
    void write(const std::string& line);

private:
    BackgroundLog& m_out;
    const std::chrono::steady_clock::duration m_period;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_written;
    std::size_t m_left_out = 0;
    std::string m_last_left_out;
};

} // namespace velmorin
