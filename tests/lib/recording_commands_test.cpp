/*
 * Tests the recording commands against HotkeyTestApp, whose doubles count chimes and record
 * events, key batches and window calls. start_recording and stop_recording are called directly for
 * the hotkey paths; the dispatcher is used to check the refusal when there is no recording state
 * and the lease of the level watch. Each HotkeyTestApp points the settings file into its own
 * temporary home, so save_settings must run after the app is built.
 */
#include "lib/dispatcher.h"
#include "lib/hotkey_test_app.h"
#include "lib/recording_commands.h"
#include "modules/audio/audio_state.h"
#include "modules/audio/level_meter.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

using Names = std::vector<std::string>;

// Writes the full default config with the two flags changed; the chime counts below show the
// handlers read these flags from the file.
void save_settings(bool dictation_sounds, bool has_onboarded)
{
    AppConfig config = default_config();
    config.dictation_sounds = dictation_sounds;
    config.has_onboarded = has_onboarded;
    EXPECT_TRUE(save_config_file(config));
}

TEST(RecordingCommands, WithoutTheRecordingStateTheDispatcherRefusesAll)
{
    for (const char* name : { "start_recording", "stop_recording", "watch_audio_level" }) {
        // A fresh sink and dispatcher for each name, so the check for no events covers that one
        // command alone.
        RecordingEventSink events;
        AppHandle app{ events, nullptr, nullptr };
        Dispatcher dispatcher(app);
        std::optional<CommandReply> reply;
        CommandCall call = call_without_arguments(name);
        call.reply = [&](CommandReply r) { reply = std::move(r); };
        // The dispatcher still finds the command; the refusal comes as an error reply naming the
        // missing audioState key.
        ASSERT_TRUE(dispatcher.invoke_handler(std::move(call))) << name;
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok());
        EXPECT_EQ(reply->value,
            Json("no managed state is registered for key `audioState` of command `" + std::string(name)
                + "`"));
        EXPECT_TRUE(events.events().empty());
    }
}

TEST(RecordingCommands, WatchingTheLevelLastsAFewSecondsFromEachCall)
{
    RecordingEventSink events;
    auto audio = std::make_shared<AudioState>();
    AppHandle app{ events, audio, nullptr };
    Dispatcher dispatcher(app);
    // now is taken before the call, so the lease ends no earlier than now plus LEVEL_WATCH_LEASE,
    // and 100 ms short of that must still count as watched.
    const auto now = std::chrono::steady_clock::now();
    EXPECT_FALSE(audio->level_watched(now)) << "nobody watches at start";
    std::optional<CommandReply> reply;
    CommandCall call = call_without_arguments("watch_audio_level");
    call.reply = [&](CommandReply r) { reply = std::move(r); };
    ASSERT_TRUE(dispatcher.invoke_handler(std::move(call)));
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(reply->value, Json(nullptr));
    EXPECT_TRUE(audio->level_watched(now + LEVEL_WATCH_LEASE - std::chrono::milliseconds(100)));
    // A fresh time plus the full lease lies past any end the call could have set, so the watch has
    // lapsed by then.
    EXPECT_FALSE(audio->level_watched(std::chrono::steady_clock::now() + LEVEL_WATCH_LEASE));
    EXPECT_TRUE(events.events().empty());
}

TEST(RecordingCommands, StartChimesOnlyBySoundsSettingAndTouchesNeitherKeysNorOverlay)
{
    const struct {
        bool sounds;
        bool onboarded;
        int chimes;
    } cases[] = { { true, true, 1 }, { true, false, 1 }, { false, true, 0 }, { false, false, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sounds " << c.sounds << ", onboarded " << c.onboarded);
        HotkeyTestApp test;
        save_settings(c.sounds, c.onboarded);
        // The window in front at start becomes the recorded target window.
        test.desktop.windows->set_foreground(0x100);

        auto reply = start_recording(call_without_arguments("start_recording"), test.app);

        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->is_null());
        EXPECT_EQ(test.chimes, c.chimes);
        EXPECT_TRUE(test.audio->is_recording);
        // The 4000 samples left by the constructor are dropped at start.
        EXPECT_EQ(test.sample_count(), 0u);
        EXPECT_EQ(test.target_window(), 0x100);
        EXPECT_EQ(test.event_names(), Names{ "hotkey-pressed" });
        // Start sends no key batches and makes no window-control calls, whatever the settings.
        EXPECT_TRUE(test.desktop.keys->batches().empty());
        EXPECT_TRUE(test.windows->log.empty());
    }
}

TEST(RecordingCommands, AStartWhileRecordingStartsAfreshForTheWindowNowInFront)
{
    HotkeyTestApp test;
    test.desktop.windows->set_foreground(0x100);
    ASSERT_TRUE(start_recording(call_without_arguments("start_recording"), test.app));
    // Stands in for audio captured by the first recording, so the next start must clear it.
    test.audio->samples.assign(800, 0.5f);

    // The overlay in front does not replace the target; another window does.
    test.desktop.windows->set_foreground(PILL_HANDLE);
    ASSERT_TRUE(start_recording(call_without_arguments("start_recording"), test.app));
    // With the pill in front, the earlier target stays, yet the samples are still cleared.
    EXPECT_EQ(test.target_window(), 0x100);
    EXPECT_EQ(test.sample_count(), 0u);

    test.desktop.windows->set_foreground(0x200);
    ASSERT_TRUE(start_recording(call_without_arguments("start_recording"), test.app));
    EXPECT_EQ(test.target_window(), 0x200);
    EXPECT_EQ(test.event_names(), (Names{ "hotkey-pressed", "hotkey-pressed", "hotkey-pressed" }));
}

TEST(RecordingCommands, StopEndsTheRecordingOnceAndStartsItsTranscription)
{
    // First-run setup has no say over the chime of a stop by hand.
    const struct {
        bool sounds;
        bool onboarded;
        int stop_chimes;
    } cases[] = { { true, true, 1 }, { true, false, 1 }, { false, true, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sounds " << c.sounds << ", onboarded " << c.onboarded);
        HotkeyTestApp test;
        save_settings(c.sounds, c.onboarded);
        ASSERT_TRUE(start_recording(call_without_arguments("start_recording"), test.app));
        // Counting from after the start separates the stop's chime from the start's.
        const int start_chimes = test.chimes;

        auto reply = stop_recording(call_without_arguments("stop_recording"), test.app);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->is_null());
        EXPECT_FALSE(test.audio->is_recording);
        EXPECT_EQ(test.chimes - start_chimes, c.stop_chimes);
        // Nothing was captured: the transcription ends at once with an empty result.
        test.expect_empty_transcription();
        const Names names = test.event_names();
        ASSERT_GE(names.size(), 2u);
        // Only the first two events are fixed; the transcription result follows them.
        EXPECT_EQ(Names(names.begin(), names.begin() + 2), (Names{ "hotkey-pressed", "hotkey-released" }));

        // A second stop finds no recording.
        ASSERT_TRUE(stop_recording(call_without_arguments("stop_recording"), test.app));
        // The second stop adds neither a chime nor a second hotkey-released event.
        EXPECT_EQ(test.chimes - start_chimes, c.stop_chimes);
        EXPECT_EQ(test.events.named("hotkey-released").size(), 1u);
    }
}

TEST(RecordingCommands, StopWhileIdleDoesNothing)
{
    HotkeyTestApp test;
    auto reply = stop_recording(call_without_arguments("stop_recording"), test.app);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(test.chimes, 0);
    EXPECT_TRUE(test.events.events().empty());
    // No transcription ran: the samples of the last recording stay.
    EXPECT_EQ(test.sample_count(), 4000u);
}

} // namespace
