/*
 * Tests the capture path from three sides: how capture_callback turns interleaved packets into
 * mono samples and a level, how choose_input_device resolves the input device setting against the
 * listed devices, and how capture_loop opens, retries and reopens streams. The loop tests run
 * capture_loop on the test's own thread through ScriptedLoop. Each call to its pause runs one
 * scripted step, so a step sees what the previous loop pass left behind and can change devices,
 * the setting or the recording flag before the next pass. FakeAudioDevices records every open and
 * hands pushed packets to the open stream's callback.
 */
#include "fake_audio_devices.h"
#include "modules/audio/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmorin;
using test_support::FakeAudioDevices;
using test_support::make_device;
using testing::ElementsAre;
using testing::FloatEq;

TEST(CaptureCallback, MixesFramesToMonoAndAppendsOnlyWhileRecording)
{
    AudioState state;
    const float stereo[] = { 0.02f, 0.04f, -0.01f, 0.01f, 0.05f };
    // While is_recording is false, the packet only feeds the level and nothing is appended to
    // samples.
    capture_callback(state, 2, stereo);
    EXPECT_TRUE(state.samples.empty());

    state.is_recording = true;
    // Mono frames are channel averages: (0.02+0.04)/2 = 0.03, (-0.01+0.01)/2 = 0 and 0.05/2 =
    // 0.025.
    capture_callback(state, 2, stereo);
    // The short last frame is still divided by the channel count.
    EXPECT_THAT(state.samples, ElementsAre(FloatEq(0.03f), FloatEq(0.0f), FloatEq(0.025f)));
    // The level is ten times the RMS of the mono samples: sqrt(0.001525 / 3) ≈ 0.02255, giving
    // about 0.2255.
    float expected = 10.0f * std::sqrt((0.0009f + 0.0f + 0.000625f) / 3.0f);
    EXPECT_FLOAT_EQ(state.level(), expected);
}

TEST(CaptureCallback, BusySampleLockDropsThePacketButKeepsTheLevel)
{
    AudioState state;
    state.is_recording = true;
    const float packet[] = { 0.01f, 0.01f };
    {
        // The test holds samples_mutex itself. The call below must return without appending, so
        // the callback gives up on a busy lock instead of waiting for it.
        std::lock_guard held(state.samples_mutex);
        capture_callback(state, 1, packet);
    }
    EXPECT_TRUE(state.samples.empty());
    // The level is computed outside the lock: RMS of 0.01 and 0.01 is 0.01, and ten times that is
    // 0.1.
    EXPECT_FLOAT_EQ(state.level(), 0.1f);
    // Once the lock is free, the same one-channel packet appends both of its samples.
    capture_callback(state, 1, packet);
    EXPECT_EQ(state.samples.size(), 2u);
}

TEST(CaptureCallback, LevelIsClampedAndAnEmptyPacketLeavesIt)
{
    struct Case {
        std::vector<float> packet;
        float level;
    };
    // The first case has an RMS of 0.5, giving 10 × 0.5 = 5, which is clamped to 1.0. The second
    // has an RMS of 0.05, giving exactly 0.5.
    const Case cases[] = {
        { { 0.5f, -0.5f }, 1.0f }, { { 0.05f, -0.05f }, 0.5f }, { { 0.0f }, 0.0f },
        { {}, 0.0f }, // left as the previous packet set it
    };
    AudioState state;
    for (const Case& c : cases) {
        capture_callback(state, 1, c.packet);
        EXPECT_FLOAT_EQ(state.level(), c.level) << c.packet.size();
    }
    // An empty packet does not reset the level, even with two channels, so a value set by hand
    // survives it.
    state.set_level(0.7f);
    capture_callback(state, 2, {});
    EXPECT_FLOAT_EQ(state.level(), 0.7f);
}

TEST(InputDeviceChoice, DefaultIsExactAndNamesMatchCaptureDevicesInOrder)
{
    FakeAudioDevices devices;
    devices.devices = {
        make_device(0, "Speakers", 0, 2),
        make_device(1, "Speakers", 1),
        make_device(2, std::nullopt, 1),
        make_device(3, "USB Mic", 1),
        make_device(4, "USB Mic", 2),
    };
    // The default input has an index that no listed device has, so index 9 shows it came from
    // default_input and not from the list.
    devices.default_input = make_device(9, "System", 1);

    struct Case {
        std::string setting;
        int index; // -1: none
    };
    // Only the exact string "Default" selects the default device, and the lowercase form is looked
    // up as a name. "Speakers" skips device 0 because it has no input channels. The first of two
    // "USB Mic" devices wins. An empty setting picks the device that has no name.
    const Case cases[] = {
        { "Default", 9 },
        { "default", -1 },
        { "Speakers", 1 }, // the render endpoint of the same name never counts
        { "USB Mic", 3 },
        { "", 2 },
        { "Missing", -1 },
    };
    for (const Case& c : cases) {
        auto chosen = choose_input_device(devices, c.setting);
        // The outer result is an error only when the choice itself fails, while an empty inner
        // optional means no device matched.
        ASSERT_TRUE(chosen) << c.setting;
        EXPECT_EQ(*chosen ? (*chosen)->index : -1, c.index) << c.setting;
    }
}

namespace {

// Drives capture_loop on the test's thread: each pause runs the next step of a script, and the
// loop ends when the script does.
struct ScriptedLoop {
    FakeAudioDevices devices;
    std::string setting = "Default";
    std::vector<std::function<void()>> steps;
    std::size_t pauses = 0;

    void run(AudioState& state)
    {
        // The state lives on the test's stack, so the shared_ptr gets a deleter that does nothing
        // and capture_loop never frees it.
        auto shared = std::shared_ptr<AudioState>(&state, [](AudioState*) {});
        CaptureEnvironment environment{
            .devices = devices,
            .input_device_setting = [this] { return setting; },
            .pause =
                [this] {
                    // Returning false once the script is used up is what makes capture_loop
                    // return.
                    if (pauses >= steps.size())
                        return false;
                    // The counter advances before the step runs, so after the run it equals the
                    // number of pauses that ran a step.
                    steps[pauses++]();
                    return true;
                },
        };
        capture_loop(shared, environment);
    }
};

} // namespace

TEST(CaptureLoop, RetriesUntilADeviceAppearsThenStreamsAndReopensOnASettingChange)
{
    AudioState state;
    ScriptedLoop loop;
    loop.steps = {
        // No device: a quiet retry, the rate untouched.
        [&] {
            EXPECT_TRUE(loop.devices.opened.empty());
            // 16000 is the rate AudioState starts with; a failed device search leaves it alone.
            EXPECT_EQ(state.sample_rate, 16000u);
            loop.devices.devices
                = { make_device(0, "Mic A", 2, 0, 44100), make_device(1, "Mic B", 1, 0, 48000) };
            loop.devices.default_input = loop.devices.devices[0];
        },
        // Open on the default device: packets arrive; the setting is watched.
        [&] {
            // The default device is opened with its own two channels and rate.
            ASSERT_THAT(loop.devices.opened, ElementsAre(testing::Pair(0, testing::_)));
            EXPECT_EQ(loop.devices.opened[0].second.channels, 2);
            EXPECT_EQ(state.sample_rate, 44100u);
            state.is_recording = true;
            const float frame[] = { 0.5f, 0.1f };
            // The stereo frame (0.5, 0.1) is recorded as the single mono sample 0.3.
            loop.devices.push_packet(frame);
            loop.setting = "Mic B";
        },
        // Reopened at once, without another pause, on the other device.
        [&] {
            EXPECT_EQ(loop.devices.opened.size(), 2u);
            EXPECT_EQ(loop.devices.opened[1].first, 1);
            // Two opens but one live stream: the stream on Mic A was released when Mic B was
            // opened.
            EXPECT_EQ(loop.devices.open_streams(), 1u);
            EXPECT_EQ(state.sample_rate, 48000u);
            const float sample[] = { 0.2f };
            loop.devices.push_packet(sample);
        },
    };
    loop.run(state);
    EXPECT_EQ(loop.pauses, 3u);
    // When the loop ends, its last stream is released as well.
    EXPECT_EQ(loop.devices.open_streams(), 0u);
    EXPECT_THAT(state.samples, ElementsAre(FloatEq(0.3f), FloatEq(0.2f)));
}

TEST(CaptureLoop, RefusesDevicesWithoutChannelsOrRateBeforeStoringTheRate)
{
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        const char* message;
    };
    // Each case breaks only one of rate and channels, so each message is tied to its own check.
    for (Case c : { Case{ 1, 0, "Failed to build input stream: the device reports a rate of 0 Hz\n" },
             Case{ 0, 48000, "Failed to build input stream: the device reports 0 channels\n" } }) {
        AudioState state;
        ScriptedLoop loop;
        loop.devices.default_input = make_device(0, "Broken", c.channels, 0, c.rate);
        // Two empty steps give the loop two more attempts before the script ends.
        loop.steps = { [] {}, [] {} };
        testing::internal::CaptureStderr();
        loop.run(state);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loop.devices.opened.empty());
        // The rate stays at its starting value, so a device is validated before its rate is
        // stored.
        EXPECT_EQ(state.sample_rate, 16000u);
        EXPECT_THAT(errors, testing::HasSubstr(c.message));
    }
}

TEST(CaptureLoop, ReportsConfigurationAndStreamFailuresAndRetries)
{
    AudioState state;
    ScriptedLoop loop;
    loop.setting = "Mic";
    loop.devices.devices = { make_device(0, "Mic", 1, 0, 22050) };
    // Device 0's stream fails to open until the first step lifts the refusal.
    loop.devices.refusing = { 0 };
    loop.steps = { [&] { loop.devices.refusing.clear(); }, [] {} };
    testing::internal::CaptureStderr();
    loop.run(state);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, testing::HasSubstr("Failed to build input stream: stream refused\n"));
    // The rate was stored before the failed build; the second attempt opened.
    EXPECT_EQ(state.sample_rate, 22050u);
    EXPECT_EQ(loop.devices.opened.size(), 1u);
}

TEST(CaptureLoop, AStreamThatEndsOnItsOwnIsReplacedAfterAPause)
{
    AudioState state;
    ScriptedLoop loop;
    loop.devices.devices
        = { make_device(0, "USB Mic", 1, 0, 48000), make_device(1, "Built-in", 2, 0, 44100) };
    loop.devices.default_input = loop.devices.devices[0];
    loop.steps = {
        // The microphone is pulled out while it heard something.
        [&] {
            const float loud[] = { 0.3f };
            // Not recording, so this packet only raises the level, to the clamped maximum of 1.
            loop.devices.push_packet(loud);
            // The stream ends on its own, and its device is removed and no longer the default.
            loop.devices.end_streams();
            loop.devices.devices.erase(loop.devices.devices.begin());
            loop.devices.default_input = loop.devices.devices[0];
        },
        // Chosen again after that pause: the new default, the stale level gone.
        [&] {
            ASSERT_EQ(loop.devices.opened.size(), 2u);
            EXPECT_EQ(loop.devices.opened[1].first, 1);
            EXPECT_EQ(loop.devices.open_streams(), 1u);
            EXPECT_EQ(state.sample_rate, 44100u);
            // Reopening clears the level left by the ended stream.
            EXPECT_FLOAT_EQ(state.level(), 0.0f);
        },
        // A stream that goes on is kept.
        [&] { EXPECT_EQ(loop.devices.opened.size(), 2u); },
    };
    testing::internal::CaptureStderr();
    loop.run(state);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("The input stream ended"));
    EXPECT_EQ(loop.pauses, 3u);
}
