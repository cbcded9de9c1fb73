#include "modules/audio/level_meter.h"
#include "support/recording_event_sink.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace velmorin;

TEST(LevelMeter, SendsWhileRecordingOrAudibleAndOnceMoreAfterFalling)
{
    struct Tick {
        bool recording;
        float level;
        Json sent; // discarded: nothing sent
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Json none = Json::value_t::discarded;
    const Tick ticks[] = {
        { false, 0.0f, none },
        { false, 0.005f, none }, // the threshold itself is silence
        { false, 0.1f, 0.1 }, // audible without a recording; shortest form of the float
        { false, 0.004f, 0.004 }, // one more after falling
        { false, 0.004f, none },
        { true, 0.0f, 0.0 },
        { false, 0.0f, none },
        { false, nan, none },
        { true, nan, nullptr },
        { false, 1.0f, 1.0 },
        { false, 0.005f, 0.005 },
        { false, 0.005f, none },
    };
    AudioState state;
    test_support::RecordingEventSink events;
    LevelMeter meter(state, events);
    std::size_t expected_count = 0;
    for (std::size_t i = 0; i < std::size(ticks); ++i) {
        const Tick& tick = ticks[i];
        state.is_recording = tick.recording;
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
