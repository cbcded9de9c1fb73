#pragma once

#include "common/event_sink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace velmorin::test_support {

struct RecordedEvent {
    std::string name;
    Json payload;
};

// Keeps every emitted event; tests wait on a condition instead of sleeping.
class RecordingEventSink final : public EventSink {
public:
    void emit(std::string_view name, const Json& payload) override;

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> named(std::string_view name) const;
    // Waits until `count` events of that name arrived; false on timeout. The default, like
    // wait_until's, is for events that never come, far above any loaded machine's delay.
    bool wait_for(std::string_view name, std::size_t count = 1,
        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedEvent> m_events;
};

} // namespace velmorin::test_support
