/*
 * Writes a line at most once per period and counts the lines dropped in between. That count goes
 * with the next written line, or is reported when the log is destroyed.
 */
#include "shell/throttled_log.h"

namespace velmorin {

ThrottledLog::ThrottledLog(BackgroundLog& out, std::chrono::seconds period)
    : m_out(out)
    , m_period(period)
{
}

ThrottledLog::~ThrottledLog()
{
    // Only the last dropped line's text is kept; a single dropped line is written as it was.
    if (m_left_out == 1)
        m_out.write(m_last_left_out);
    else if (m_left_out > 1)
        m_out.write(m_last_left_out + " (and " + std::to_string(m_left_out - 1) + " more like it)");
}

void ThrottledLog::write(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    // With a 60 s period and lines at 0 s, 10 s and 30 s, the first is written and the other two
    // are counted.
    if (m_written && now - *m_written < m_period) {
        ++m_left_out;
        m_last_left_out = line;
        return;
    }
    // The count goes on the line that ends the quiet period, not on the dropped lines.
    if (m_left_out > 0)
        m_out.write(line + " (" + std::to_string(m_left_out) + " like it left out before it)");
    else
        m_out.write(line);
    m_written = now;
    m_left_out = 0;
}

} // namespace velmorin
