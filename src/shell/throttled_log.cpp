#include "shell/throttled_log.h"

#include <cstdio>

namespace velmorin {

ThrottledLog::ThrottledLog(std::chrono::seconds period)
    : m_period(period)
{
}

ThrottledLog::~ThrottledLog()
{
    if (m_left_out == 1)
        std::fprintf(stderr, "%s\n", m_last_left_out.c_str());
    else if (m_left_out > 1)
        std::fprintf(stderr, "%s (and %zu more like it)\n", m_last_left_out.c_str(), m_left_out - 1);
}

void ThrottledLog::write(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    if (m_written && now - *m_written < m_period) {
        ++m_left_out;
        m_last_left_out = line;
        return;
    }
    if (m_left_out > 0)
        std::fprintf(stderr, "%s (%zu like it left out before it)\n", line.c_str(), m_left_out);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    m_written = now;
    m_left_out = 0;
}

} // namespace velmorin
