#include "modules/audio/level_meter.h"
#include "support/recording_event_sink.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace velmorin;

TEST(LevelMeter, SendsWhileRecordingOrAudibleToAWatcherAndOnceMoreAfterFalling)
{
    struct Tick {
        bool recording;
        bool watched; // a window shows the level
        float level;
        Json sent; // discarded: nothing sent
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Json none = Json::value_t::discarded;
    const Tick ticks[] = {
        { false, true, 0.0f, none },
        { false, true, 0.005f, none }, // the threshold itself is silence
        { false, true, 0.1f, 0.1 }, // audible without a recording; shortest form of the float
        { false, true, 0.004f, 0.004 }, // one more after falling
        { false, true, 0.004f, none },
        { true, true, 0.0f, 0.0 },
        { false, true, 0.0f, none },
        { false, true, nan, none },
        { true, false, nan, nullptr },
        { false, true, 1.0f, 1.0 },
        { false, true, 0.005f, 0.005 },
        { false, true, 0.005f, none },
        // Nobody shows the level: a room's noise goes nowhere, a recording's level still does.
        { false, false, 0.3f, none },
        { true, false, 0.3f, 0.3 },
        { false, false, 0.3f, none },
        { false, true, 0.3f, 0.3 },
    };
    AudioState state;
    test_support::RecordingEventSink events;
    LevelMeter meter(state, events);
    std::size_t expected_count = 0;
    for (std::size_t i = 0; i < std::size(ticks); ++i) {
        const Tick& tick = ticks[i];
        state.is_recording = tick.recording;
        // A lease that ended a moment ago counts as no watcher.
        auto now = std::chrono::steady_clock::now();
        state.watch_level_until(
            tick.watched ? now + std::chrono::hours(1) : now - std::chrono::milliseconds(1));
        state.set_level(tick.level);
        meter.tick();
        auto sent = events.named("audio-volume");
        if (tick.sent.is_discarded()) {
            EXPECT_EQ(sent.size(), expected_count) << "tick " << i;
            continue;
        }
        ASSERT_EQ(sent.size(), ++expected_count) << "tick " << i;
        EXPECT_EQ(sent.back().payload.dump(), tick.sent.dump()) << "tick " << i;
    }
}
