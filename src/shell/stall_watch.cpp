#include "shell/stall_watch.h"

#include <ctime>

namespace velmorin {

ThreadClocks read_thread_clocks()
{
    ThreadClocks clocks{ std::chrono::steady_clock::now(), {} };
    timespec ran{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ran) == 0)
        clocks.ran = std::chrono::seconds(ran.tv_sec) + std::chrono::nanoseconds(ran.tv_nsec);
    return clocks;
}

std::chrono::nanoseconds StallWatch::read(
    const ThreadClocks& now, std::optional<std::chrono::nanoseconds> next_within)
{
    std::chrono::nanoseconds stood{ 0 };
    // Past its due moment the thread should have been running: what it did not run of that
    // stood still. A busy turn ran all along.
    if (m_due)
        stood = (now.wall - *m_due) - (now.ran - m_ran);
    m_ran = now.ran;
    if (next_within)
        m_due = now.wall + *next_within;
    else
        m_due.reset();
    return stood > STALL_SLACK ? stood - STALL_SLACK : std::chrono::nanoseconds::zero();
}

} // namespace velmorin
