/*
 * Tests setup_app, which takes an AppHandle, icon bytes and a callback that builds the tray. A
 * fake window control logs every call, an event sink records events, and stub tray callbacks
 * either keep or refuse what they are given. The tests check the tidying of the data folder, the
 * placement and hiding of the overlay, how closing the dashboard is handled, the tray items and
 * the Quit action. They also check that a tray failure becomes setup_app's error and when the LLM
 * server is warmed.
 */
#include "lib/setup_app.h"
#include "llm_server/llama_stand_ins.h"
#include "modules/files/data_folders.h"
#include "modules/settings/app_config.h"
#include "shell/fake_window_control.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

using Log = std::vector<std::string>;

// Keeps what setup_app handed to the tray callback, so the test can inspect the items and invoke
// the handler afterwards.
struct InstalledTray {
    std::vector<TrayMenuItem> items;
    std::function<void(const std::string&)> on_item;
};

TEST(SetupApp, TidiesPlacesTheHiddenOverlayAndBuildsTheTray)
{
    TempHome home;
    const fs::path data = data_dir();
    // Per the checks below, a.wav, b.c.wav and temp/old.tmp are removed. An upper-case extension,
    // a bare ".wav", a ".bak" suffix, a file in a subfolder and a directory named x.wav all
    // remain.
    for (const char* name : { "a.wav", "b.c.wav", "A.WAV", ".wav", "a.wav.bak", "sub/y.wav", "temp/old.tmp" })
        write_file(data / name, "x");
    fs::create_directories(data / "x.wav");

    RecordingEventSink events;
    auto windows = std::make_shared<FakeWindowControl>();
    // With scale 1.5, the expected x of 903 is (1920 - 76 * 1.5) / 2, which centres the 76-wide
    // pill in physical pixels.
    windows->monitor = MonitorInfo{ 0, 0, 1920, 1080, 1.5 };
    AppHandle app{ events, nullptr, nullptr };
    app.windows = windows;
    std::vector<int> exits;
    // exit_process is replaced so that choosing Quit records the exit code instead of ending the
    // test run.
    app.exit_process = [&](int code) { exits.push_back(code); };

    InstalledTray tray;
    auto ready = setup_app(app, std::vector<std::uint8_t>(1024, 1),
        [&](std::span<const std::uint8_t> icon, std::vector<TrayMenuItem> items,
            std::function<void(const std::string&)> on_item) -> Result<void> {
            EXPECT_EQ(icon.size(), 1024u);
            tray = { std::move(items), std::move(on_item) };
            return {};
        });
    ASSERT_TRUE(ready);

    for (const char* gone : { "a.wav", "b.c.wav", "temp/old.tmp" })
        EXPECT_FALSE(fs::exists(data / gone)) << gone;
    for (const char* kept : { "A.WAV", ".wav", "a.wav.bak", "sub/y.wav", "x.wav" })
        EXPECT_TRUE(fs::exists(data / kept)) << kept;
    // The temp folder itself is kept even though its contents are removed.
    EXPECT_TRUE(fs::is_directory(data / "temp"));

    // First-run setup is not complete: shown topmost first, then hidden.
    EXPECT_EQ(windows->log,
        (Log{ "show_topmost_without_focus ruridi-pill", "set_ignore_cursor_events ruridi-pill off",
            "set_shadow ruridi-pill off", "set_size ruridi-pill 76x34", "set_position ruridi-pill 903,927",
            "hide ruridi-pill" }));

    // Closing the dashboard hides it instead.
    windows->log.clear();
    // request_close runs the handler that setup_app registered for "main". The log shows that the
    // handler hid the window and prevented the close.
    ASSERT_TRUE(windows->close_handlers.contains("main"));
    (void)windows->request_close("main");
    EXPECT_EQ(windows->log, (Log{ "hide main", "close prevented main" }));

    ASSERT_EQ(tray.items.size(), 2u);
    EXPECT_EQ(tray.items[0].id, "history");
    EXPECT_EQ(tray.items[0].text, "Dashboard");
    EXPECT_EQ(tray.items[1].id, "quit");
    EXPECT_EQ(tray.items[1].text, "Quit");
    // Quit must call exit_process exactly once, with code 0.
    tray.on_item("quit");
    EXPECT_EQ(exits, std::vector<int>{ 0 });
}

TEST(SetupApp, ATrayThatCannotBeBuiltFailsTheHook)
{
    TempHome home;
    RecordingEventSink events;
    AppHandle app{ events, nullptr, nullptr };
    auto failed = setup_app(app, std::vector<std::uint8_t>(1024, 1),
        [](auto, auto, auto) -> Result<void> { return Error{ "no tray" }; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no tray");
}

// Tray callback that builds nothing, for tests that only look at the server.
Result<void> no_tray(
    std::span<const std::uint8_t>, std::vector<TrayMenuItem>, std::function<void(const std::string&)>)
{
    return {};
}

TEST(SetupApp, WarmsTheServerForTheResolvedModelOnlyWithPolishOn)
{
    LlamaTestBed bed;
    RecordingEventSink events;
    // The manager searches an empty folder of the test bed, so no model exists until add_model is
    // called.
    auto manager = LlmServerManager::create("test-key", fast_settings(bed.empty_folder()));
    AppHandle app{ events, nullptr, manager };

    // No usable model: nothing starts.
    ASSERT_TRUE(setup_app(app, std::vector<std::uint8_t>(1024, 1), no_tray));
    EXPECT_FALSE(manager->warming());
    EXPECT_FALSE(manager->server_pid());

    // AI polish off: nothing starts either.
    bed.add_model("phi-3-mini.gguf");
    AppConfig off = default_config();
    off.ai_polish = false;
    EXPECT_TRUE(save_config_file(off));
    ASSERT_TRUE(setup_app(app, std::vector<std::uint8_t>(1024, 1), no_tray));
    EXPECT_FALSE(manager->warming());

    // With the default config, warming starts in the background. wait_until polls until the model
    // is loaded and warming has finished.
    EXPECT_TRUE(save_config_file(default_config()));
    ASSERT_TRUE(setup_app(app, std::vector<std::uint8_t>(1024, 1), no_tray));
    EXPECT_TRUE(
        wait_until([&] { return manager->loaded_model() == "phi-3-mini.gguf" && !manager->warming(); }));
    // Stops the spawned server so that it does not outlive the test.
    manager->stop_server();
}

} // namespace
