// Quitting from the tray or through exit_app leaves no inference server behind.
#include "lib/setup_app.h"
#include "lib/window_commands.h"
#include "llm_server/llama_stand_ins.h"
#include "support/recording_event_sink.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;

TEST(ServerShutdown, QuitAndExitAppStopTheServerFirst)
{
    using Quit = std::function<void(AppHandle&)>;
    // Each quit path gets its own test bed and server, so one path's shutdown cannot hide a
    // failure of the other.
    const std::pair<const char*, Quit> quits[] = {
        { "exit_app",
            [](AppHandle& app) {
                CommandCall call;
                call.name = "exit_app";
                (void)exit_app(call, app);
            } },
        { "tray quit", [](AppHandle& app) { on_tray_menu(app, "quit"); } },
    };
    for (const auto& [name, quit] : quits) {
        LlamaTestBed bed;
        bed.add_model("phi-3-mini.gguf");
        // A model is added first so that ensure_running starts a server process whose pid the
        // checks follow.
        auto manager = LlmServerManager::create("vlk-quit", fast_settings(bed.empty_folder()));
        ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false)) << name;
        auto pid = *manager->server_pid();

        RecordingEventSink events;
        std::optional<int> exit_code;
        AppHandle app{ events, nullptr, manager };
        // exit_process replaces ending the process; checking the pid inside it shows the server
        // was stopped before exit, not merely by the end of the test.
        app.exit_process = [&](int code) {
            // The server is gone before the process would end.
            EXPECT_TRUE(process_gone(pid));
            exit_code = code;
        };
        quit(app);
        EXPECT_EQ(exit_code, 0) << name;
        EXPECT_TRUE(process_gone(pid)) << name;
        // After the quit, the manager no longer reports a loaded model.
        EXPECT_EQ(manager->loaded_model(), std::nullopt) << name;
    }
}
