#include "modules/audio/level_meter.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmorin {

namespace {

// The float's shortest decimal form as a JSON number (0.1f goes out as 0.1, not
// 0.10000000149011612); not-a-number and infinities as null.
Json level_payload(float level)
{
    if (!std::isfinite(level))
        return nullptr;
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, level);
    double value = 0.0;
    std::from_chars(text, written.ptr, value);
    return value;
}

} // namespace

void LevelMeter::tick()
{
    float level = m_state.level();
    bool audible = level > SILENT_LEVEL || m_last_sent > SILENT_LEVEL;
    if (m_state.is_recording.load() || (audible && m_state.level_watched(std::chrono::steady_clock::now()))) {
        // A lost tick is followed by the next one in 30 ms.
        emit_quietly(m_events, "audio-volume", level_payload(level));
        m_last_sent = level;
    }
}

void volume_loop(EventSink& events, std::shared_ptr<AudioState> state)
{
    LevelMeter meter(*state, events);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        meter.tick();
    }
}

} // namespace velmorin
