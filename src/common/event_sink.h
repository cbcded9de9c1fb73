#pragma once

#include "common/json.h"

#include <string_view>

namespace velmorin {

// Where the backend's events leave for the page: every window receives every event.
class EventSink {
public:
    virtual ~EventSink() = default;

    // Any thread may call this; it never blocks on the page.
    virtual void emit(std::string_view name, const Json& payload) = 0;
};

// Emits, and swallows whatever the sink throws: for work whose outcome must not depend on
// whether the page heard about it.
inline void emit_quietly(EventSink& events, std::string_view name, const Json& payload)
{
    try {
        events.emit(name, payload);
    } catch (...) {
    }
}

// Drops every event; for code paths that run before the shell exists.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const Json&) override { }
};

} // namespace velmorin
