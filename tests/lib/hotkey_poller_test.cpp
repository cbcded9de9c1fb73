#include "lib/hotkey_poller.h"
#include "lib/hotkey_test_app.h"
#include "lib/recording_commands.h"
#include "platform/key_names.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;

namespace {

using Codes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;
using Pauses = std::vector<std::chrono::milliseconds>;

constexpr std::uint8_t A = 0x41, B = 0x42, F9 = 0x78, LWIN = 0x5B, LALT = 0xA4;
const Codes SHORTCUT{ LWIN, LALT }; // the default "Meta+Alt"

// The poller of a test app, driven turn by turn; its pauses are recorded, not slept.
struct PollerBench : HotkeyTestApp {
    AppConfig settings = default_config();
    int settings_loads = 0;
    Pauses pauses;
    HotkeyPoller poller{ app, audio,
        HotkeyPollerServices{ .load_settings =
                                  [this] {
                                      ++settings_loads;
                                      return settings;
                                  },
            .sleep = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); } } };

    explicit PollerBench(bool onboarded = true)
    {
        settings.has_onboarded = onboarded;
        // The poller read its settings while being built; the first turn reads them again.
    }

    // One turn whose scans see these keys in turn; the last set stays held afterwards.
    Pauses turn(std::initializer_list<Codes> scans)
    {
        auto first = scans.begin();
        desktop.keyboard->hold(*first);
        for (auto next = first + 1; next != scans.end(); ++next)
            desktop.keyboard->then(*next);
        pauses.clear();
        poller.run_turn();
        return pauses;
    }
};

TEST(HotkeyPoller, APressTapsTheNeutralKeyTakesTheTargetAndStartsRecording)
{
    const struct {
        const char* name;
        bool onboarded;
        bool sounds;
        WindowHandle foreground;
        WindowHandle earlier_target;
        WindowHandle pill;
        int chimes;
        bool overlay_shown;
        WindowHandle target;
    } cases[] = {
        { "onboarded with sounds", true, true, 0x100, 0, PILL_HANDLE, 1, true, 0x100 },
        { "onboarded without sounds", true, false, 0x100, 0, PILL_HANDLE, 0, true, 0x100 },
        { "first-run setup still to do", false, true, 0x100, 0x55, PILL_HANDLE, 0, false, 0x100 },
        { "overlay in front", true, true, PILL_HANDLE, 0x55, PILL_HANDLE, 1, true, 0x55 },
        { "overlay in front on the first recording", true, true, PILL_HANDLE, 0, PILL_HANDLE, 1, true, 0 },
        { "no window in front", true, true, 0, 0x55, PILL_HANDLE, 1, true, 0x55 },
        { "overlay without a handle", true, true, 0x100, 0x55, 0, 1, true, 0x100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PollerBench bench(c.onboarded);
        bench.settings.dictation_sounds = c.sounds;
        bench.windows->native_handles["ruridi-pill"] = c.pill;
        bench.desktop.windows->set_foreground(c.foreground);
        bench.audio->target_window = c.earlier_target;

        EXPECT_EQ(bench.turn({ SHORTCUT }), Pauses{ 15ms });

        EXPECT_TRUE(bench.poller.active());
        EXPECT_EQ(bench.desktop.keys->batches(),
            (std::vector<std::vector<KeyInput>>{ { { .code = 0x07 }, { .code = 0x07, .key_up = true } } }));
        EXPECT_EQ(bench.target_window(), c.target);
        EXPECT_EQ(bench.chimes, c.chimes);
        EXPECT_EQ(bench.windows->log,
            c.overlay_shown ? Names{ "show_topmost_without_focus ruridi-pill" } : Names{});
        EXPECT_TRUE(bench.audio->is_recording);
        EXPECT_EQ(bench.sample_count(), 0u);
        EXPECT_EQ(bench.event_names(), Names{ "hotkey-pressed" });
        EXPECT_TRUE(bench.events.events()[0].payload.is_null());

        // Held on: nothing more happens.
        EXPECT_EQ(bench.turn({ SHORTCUT }), Pauses{ 15ms });
        EXPECT_EQ(bench.desktop.keys->batches().size(), 1u);
        EXPECT_EQ(bench.event_names(), Names{ "hotkey-pressed" });
    }
}

TEST(HotkeyPoller, AReleaseEndsTheRecordingAndStartsItsTranscription)
{
    const struct {
        bool onboarded;
        bool sounds;
        int release_chimes;
    } cases[] = { { true, true, 1 }, { true, false, 0 }, { false, true, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "onboarded " << c.onboarded << ", sounds " << c.sounds);
        PollerBench bench(c.onboarded);
        bench.settings.dictation_sounds = c.sounds;
        bench.turn({ SHORTCUT });
        const int press_chimes = bench.chimes;

        // A key of the combination let go, confirmed by the second scan 35 ms later; another
        // key still down makes the pause after it the short one.
        EXPECT_EQ(bench.turn({ { LWIN }, { LWIN } }), (Pauses{ 35ms, 20ms }));

        EXPECT_FALSE(bench.poller.active());
        EXPECT_FALSE(bench.audio->is_recording);
        EXPECT_EQ(bench.chimes - press_chimes, c.release_chimes);
        bench.expect_empty_transcription();
        const Names names = bench.event_names();
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[1], "hotkey-released");
        // The key tap belongs to the press only.
        EXPECT_EQ(bench.desktop.keys->batches().size(), 1u);
    }
}

TEST(HotkeyPoller, ABounceShorterThanTheReleaseCheckKeepsRecording)
{
    PollerBench bench;
    bench.turn({ SHORTCUT });

    // Up at the first scan, down again at the second.
    EXPECT_EQ(bench.turn({ {}, SHORTCUT }), (Pauses{ 35ms, 15ms }));
    EXPECT_TRUE(bench.poller.active());
    EXPECT_TRUE(bench.audio->is_recording);

    // Up at both: released, and with no key down the long pause follows.
    EXPECT_EQ(bench.turn({ {}, {} }), (Pauses{ 35ms, 50ms }));
    EXPECT_FALSE(bench.poller.active());
    bench.expect_empty_transcription();
    EXPECT_EQ(bench.events.named("hotkey-released").size(), 1u);
}

TEST(HotkeyPoller, ExtraKeysBlockAPressButDoNotEndARecording)
{
    PollerBench bench;
    // Two further keys with the combination: no press.
    EXPECT_EQ(bench.turn({ { LWIN, LALT, A, B } }), Pauses{ 20ms });
    EXPECT_FALSE(bench.poller.active());
    EXPECT_TRUE(bench.event_names().empty());

    // One further key: a press.
    bench.turn({ { LWIN, LALT, A } });
    EXPECT_TRUE(bench.poller.active());

    // Crowded while recording: the release check finds every token still held.
    EXPECT_EQ(bench.turn({ { LWIN, LALT, A, B }, { LWIN, LALT, A, B } }), (Pauses{ 35ms, 15ms }));
    EXPECT_TRUE(bench.poller.active());
    EXPECT_TRUE(bench.audio->is_recording);
    EXPECT_EQ(bench.event_names(), Names{ "hotkey-pressed" });
}

TEST(HotkeyPoller, IdleTurnsPauseLongerWithNoKeyDown)
{
    PollerBench bench;
    EXPECT_EQ(bench.turn({ {} }), Pauses{ 50ms });
    EXPECT_EQ(bench.turn({ { A } }), Pauses{ 20ms });
    EXPECT_EQ(bench.turn({ { LWIN } }), Pauses{ 20ms });
    EXPECT_TRUE(bench.event_names().empty());
}

TEST(HotkeyPoller, AStopByCommandLeavesTheLaterReleaseNothingToDo)
{
    PollerBench bench;
    bench.turn({ SHORTCUT });
    ASSERT_TRUE(stop_recording(call_without_arguments("stop_recording"), bench.app));
    bench.expect_empty_transcription();
    const int chimes = bench.chimes;
    const std::size_t events = bench.events.events().size();

    bench.turn({ {}, {} });

    EXPECT_FALSE(bench.poller.active());
    EXPECT_EQ(bench.chimes, chimes);
    EXPECT_EQ(bench.events.events().size(), events);
    EXPECT_EQ(bench.events.named("hotkey-released").size(), 1u);
}

TEST(HotkeyPoller, ReadsTheSettingsAgainEveryFiftyTurns)
{
    PollerBench bench;
    bench.turn({ {} });
    EXPECT_EQ(bench.settings_loads, 2); // when built, and at the first turn

    // A new shortcut, held from now on, counts only once the settings are read again.
    bench.settings.hotkey = "F9";
    for (int turn = 2; turn <= 50; ++turn)
        bench.turn({ { F9 } });
    EXPECT_EQ(bench.settings_loads, 2);
    EXPECT_FALSE(bench.poller.active());

    bench.turn({ { F9 } });
    EXPECT_EQ(bench.settings_loads, 3);
    EXPECT_TRUE(bench.poller.active());
    EXPECT_EQ(bench.event_names(), Names{ "hotkey-pressed" });
}

} // namespace
