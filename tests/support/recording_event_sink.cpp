/*
 * Records each emitted event under one mutex and wakes waiters through a condition variable, so
 * wait_for counts events emitted from any thread; events and named hand back copies taken under
 * the lock.
 */
#include "support/recording_event_sink.h"

namespace velmorin::test_support {

void RecordingEventSink::emit(std::string_view name, const Json& payload)
{
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({ std::string(name), payload });
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    m_changed.notify_all();
}

std::vector<RecordedEvent> RecordingEventSink::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<RecordedEvent> RecordingEventSink::named(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    std::vector<RecordedEvent> found;
    for (const auto& event : m_events) {
        if (event.name == name)
            found.push_back(event);
    }
    return found;
}

bool RecordingEventSink::wait_for(
    std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& event : m_events)
            seen += event.name == name;
        // A count of 0 holds at once.
        return seen >= count;
    });
}

} // namespace velmorin::test_support
