#pragma once

#include "common/event_sink.h"
#include "modules/audio/audio_state.h"

#include <chrono>
#include <memory>

namespace velmorin {

// Below this the level counts as silence for the meter.
inline constexpr float SILENT_LEVEL = 0.005f;

// How long one word from a window that shows the level keeps it coming outside a recording.
inline constexpr std::chrono::seconds LEVEL_WATCH_LEASE{ 5 };

// The level thread's state: sends "audio-volume" while a recording runs, and outside one while a
// window shows the level (AudioState::level_watched) and it is above SILENT_LEVEL, and once more
// after it has fallen to it. Nobody sees the level of a room's noise otherwise, and every event
// wakes both pages.
class LevelMeter {
public:
    LevelMeter(AudioState& state, EventSink& events)
        : m_state(state)
        , m_events(events)
    {
    }

    // One tick of the level thread (every 30 ms).
    void tick();

private:
    AudioState& m_state;
    EventSink& m_events;
    float m_last_sent = 0.0f;
};

// The level thread's body: ticks every 30 ms for ever.
[[noreturn]] void volume_loop(EventSink& events, std::shared_ptr<AudioState> state);

} // namespace velmorin
