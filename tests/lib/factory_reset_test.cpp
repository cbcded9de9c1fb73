/*
 * Exercises the app-data reset through the `reset_app_data` command, and once by calling
 * `reset_app_data` directly, each inside a temporary home. The fixture's `populate` builds what a
 * used installation holds: non-default settings, two history rows, scratch files and files that
 * must survive, model files including a link to a file outside the data folder, and a roaming
 * models folder. `call` runs the command through the dispatcher and captures its reply. The tests
 * check what is emptied, what is kept, when `config-updated` is announced, and how a failed
 * settings write or history clear is reported while the remaining steps still run.
 */
#include "lib/dispatcher.h"
#include "lib/factory_reset.h"
#include "llm_server/llama_stand_ins.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "modules/models/download_registry.h"
#include "modules/settings/app_config.h"
#include "support/full_disk.h"
#include "support/locked_history.h"
#include "support/recording_event_sink.h"
#include "support/stored_history.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

// What a well-used installation holds, relative to the data folder.
const char* const KEPT_ALWAYS[] = { "history.db", "history.json.bak", "notes.txt", "old.bin/inner.gguf" };
// Removed only when `deleteModels` is true, as the first test checks round by round. The list
// holds upper- and mixed-case extensions, a `.part` file, a file nested in `models`, and a link;
// `old.bin/inner.gguf` in the kept list shows that a file inside a folder named like a model is
// not removed.
const char* const MODEL_FILES[] = { "model_licences.json", "ggml-small.bin", "GGML-base.bin", "notes.BIN",
    "x.gguf", "y.part", "models/phi-3-mini.gguf", "linked.bin" };

// Members are built in declaration order, so the temporary home exists before the event sink, app
// handle and dispatcher that use it.
class FactoryReset : public testing::Test {
protected:
    fs::path data() const { return m_home.home() / ".velmorin"; }
    fs::path roaming_models() const { return m_home.data_home() / "com.velmorin.app" / "models"; }
    // Lies under the temporary root but outside the data folder, so only the link to it, never the
    // file itself, may be removed.
    fs::path outside_file() const { return m_home.root() / "elsewhere.bin"; }

    // Called once per round by the first test, after the previous round has deleted everything it
    // made.
    void populate()
    {
        AppConfig chosen = default_config();
        chosen.hotkey = "Ctrl+Space";
        chosen.theme = "light";
        chosen.model_size = "large";
        chosen.has_onboarded = true;
        EXPECT_TRUE(save_config_file(chosen));
        save_history_entry("first", std::nullopt, false);
        save_history_entry("second", "raw", true);
        ASSERT_EQ(stored_history().size(), 2u);
        for (auto name : { "history.json", "stats.json", "temp/audio_1.wav", "logs/latency.log" })
            write_file(data() / name, "x");
        // Skips names already present, so a file the steps above created, such as the history
        // database, is not overwritten with placeholder bytes.
        for (auto name : KEPT_ALWAYS) {
            if (!fs::exists(data() / name))
                write_file(data() / name, "x");
        }
        for (auto name : MODEL_FILES) {
            // `linked.bin` is made as a link below rather than as a plain file.
            if (std::string_view(name) != "linked.bin")
                write_file(data() / name, "x");
        }
        write_file(outside_file(), "not ours");
        fs::create_symlink(outside_file(), data() / "linked.bin");
        write_file(roaming_models() / "old.gguf", "x");
    }

    // The reply arrives through the callback during `invoke_handler`. If the callback never runs,
    // a default-built reply is returned.
    CommandReply call(Json args)
    {
        std::optional<CommandReply> reply;
        EXPECT_TRUE(m_dispatcher.invoke_handler({ "reset_app_data", std::move(args), false, "main",
            [&](CommandReply r) { reply = std::move(r); } }));
        return reply.value_or(CommandReply{});
    }

    TempHome m_home;
    RecordingEventSink m_events;
    AppHandle m_app{ m_events, nullptr, nullptr };
    Dispatcher m_dispatcher{ m_app };
};

// A missing path gives false, so a check with this also requires the folder to still exist.
bool is_empty_folder(const fs::path& path)
{
    return fs::is_directory(path) && fs::is_empty(path);
}

} // namespace

// Runs two rounds in one fixture, first keeping models and then deleting them. The event sink is
// shared by both rounds, so the expected count of `config-updated` events grows: 1 after round
// one, 2 after round two.
TEST_F(FactoryReset, ClearsUserDataAndModelsOnlyWhenAsked)
{
    std::size_t round = 0;
    for (bool delete_models : { false, true }) {
        SCOPED_TRACE(delete_models ? "deleteModels" : "keep models");
        populate();
        auto reply = call({ { "deleteModels", delete_models } });
        ASSERT_TRUE(reply.ok()) << reply.value;
        EXPECT_EQ(reply.value, nullptr);

        EXPECT_EQ(read_file(data() / "config.json"), config_json_text(default_config()));
        auto announced = m_events.named("config-updated");
        // Pre-increment, so round one expects 1 and round two expects 2.
        ASSERT_EQ(announced.size(), ++round);
        EXPECT_EQ(announced.back().payload.dump(), config_json_text(default_config()));
        EXPECT_TRUE(stored_history().empty());
        for (auto name : { "history.json", "stats.json" })
            EXPECT_FALSE(fs::exists(data() / name)) << name;
        EXPECT_TRUE(is_empty_folder(data() / "temp"));
        EXPECT_TRUE(is_empty_folder(data() / "logs"));
        for (auto name : KEPT_ALWAYS)
            EXPECT_TRUE(fs::exists(data() / name)) << name;

        for (auto name : MODEL_FILES)
            EXPECT_EQ(fs::exists(fs::symlink_status(data() / name)), !delete_models) << name;
        // The `models` folder itself stays even when its contents go.
        EXPECT_TRUE(fs::is_directory(data() / "models"));
        // The roaming models folder is removed as a whole, not just emptied.
        EXPECT_EQ(fs::exists(roaming_models()), !delete_models);
        // A link is removed, never what it points to.
        EXPECT_EQ(read_file(outside_file()), "not ours");

        // The next round starts from a fresh installation.
        fs::remove_all(data());
        // Also removes the roaming folder, so round two recreates it from scratch.
        fs::remove_all(m_home.data_home());
        fs::remove(outside_file());
    }
}

// The history is held locked only for the duration of the call. The reply fails with the history
// message, yet settings, files, folders and models are still reset, and the settings announcement
// is made once.
TEST_F(FactoryReset, AHistoryThatCannotBeClearedIsReportedAfterTheOtherSteps)
{
    populate();
    CommandReply reply;
    {
        LockedHistory locked;
        reply = call({ { "deleteModels", true } });
    }
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.value, "The history was not cleared: database is locked");
    // Both rows from `populate` remain, because the clear did not happen.
    EXPECT_EQ(stored_history().size(), 2u);
    // Everything else was reset all the same.
    EXPECT_EQ(read_file(data() / "config.json"), config_json_text(default_config()));
    EXPECT_EQ(m_events.named("config-updated").size(), 1u);
    for (auto name : { "history.json", "stats.json", "ggml-small.bin", "model_licences.json" })
        EXPECT_FALSE(fs::exists(data() / name)) << name;
    EXPECT_TRUE(is_empty_folder(data() / "temp"));
    EXPECT_TRUE(is_empty_folder(data() / "logs"));
    EXPECT_TRUE(is_empty_folder(data() / "models"));
}

// `config.json` becomes a non-empty folder, and every name it could be moved aside to is taken.
// The settings write therefore fails on the move with "File exists", no event at all is sent, and
// history and scratch files are cleared regardless.
TEST_F(FactoryReset, SettingsThatCannotBeWrittenAreReportedAndNotAnnounced)
{
    populate();
    fs::remove(data() / "config.json");
    // A file that cannot be read, and cannot be moved aside before it is replaced.
    fs::create_directories(data() / "config.json" / "inside");
    take_every_kept_name(data() / "config.json");
    auto reply = call({ { "deleteModels", false } });
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(
        reply.value, "The settings were not saved: move config.json to config.json.corrupt: File exists");
    EXPECT_TRUE(fs::is_directory(data() / "config.json" / "inside"));
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_TRUE(stored_history().empty());
    EXPECT_FALSE(fs::exists(data() / "stats.json"));
    EXPECT_TRUE(is_empty_folder(data() / "temp"));
}

// Mounts a 1 MiB disk over the data folder and fills it after populating. The test is skipped
// where such a disk cannot be mounted.
TEST_F(FactoryReset, OnAFullDiskWhatWasNotSavedIsNamedAfterTheOtherSteps)
{
    FullDisk disk(data(), 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.refusal();
    populate();
    const auto settings = read_file(data() / "config.json");
    disk.fill();

    auto reply = call({ { "deleteModels", false } });
    ASSERT_FALSE(reply.ok());
    // Emptying the history needs room in its journal too.
    EXPECT_EQ(reply.value,
        "The settings were not saved: write config.json: No space left on device. "
        "The history was not cleared: database or disk is full");
    EXPECT_TRUE(m_events.named("config-updated").empty());
    // The previous settings survive byte for byte, so a failed write does not truncate them.
    EXPECT_EQ(read_file(data() / "config.json"), settings);
    EXPECT_EQ(stored_history().size(), 2u);
    // Everything else was reset all the same.
    for (auto name : { "history.json", "stats.json" })
        EXPECT_FALSE(fs::exists(data() / name)) << name;
    EXPECT_TRUE(is_empty_folder(data() / "temp"));
    EXPECT_TRUE(is_empty_folder(data() / "logs"));
}

// On an installation without these folders, the reset deletes without creating anything, apart
// from writing `config.json`.
TEST_F(FactoryReset, MissingFoldersStayMissing)
{
    write_file(data() / "stats.json", "{}");
    ASSERT_TRUE(call({ { "deleteModels", true } }).ok());
    for (auto name : { "temp", "logs", "models" })
        EXPECT_FALSE(fs::exists(data() / name)) << name;
    EXPECT_FALSE(fs::exists(m_home.data_home() / "com.velmorin.app"));
    EXPECT_FALSE(fs::exists(data() / "stats.json"));
    EXPECT_TRUE(fs::exists(data() / "config.json"));
}

// Only a boolean `deleteModels` is accepted: missing, null, a string and an integer all fail with
// the same prefix. None of these calls cancels the registered download or touches any file.
TEST_F(FactoryReset, BadArgumentResetsNothing)
{
    populate();
    auto flag = register_download("base");
    ASSERT_TRUE(flag);
    const std::pair<Json, std::string> cases[] = {
        { Json::object(), "invalid args `deleteModels` for command `reset_app_data`: " },
        { { { "deleteModels", nullptr } }, "invalid args `deleteModels` for command `reset_app_data`: " },
        { { { "deleteModels", "true" } }, "invalid args `deleteModels` for command `reset_app_data`: " },
        { { { "deleteModels", 1 } }, "invalid args `deleteModels` for command `reset_app_data`: " },
    };
    auto config_before = read_file(data() / "config.json");
    for (const auto& [args, prefix] : cases) {
        auto reply = call(args);
        EXPECT_FALSE(reply.ok()) << args;
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(prefix)) << reply.value;
    }
    // The download's flag stays unset, so no download was cancelled.
    EXPECT_FALSE(flag->load());
    unregister_download("base");
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_EQ(read_file(data() / "config.json"), config_before);
    EXPECT_EQ(stored_history().size(), 2u);
    for (auto name : { "stats.json", "ggml-small.bin", "temp/audio_1.wav", "logs/latency.log" })
        EXPECT_TRUE(fs::exists(data() / name)) << name;
}

// Calls `reset_app_data` directly, with an app handle that owns a running server manager.
// Afterwards the download's flag is set, the server process has exited, and no model is loaded.
TEST(FactoryResetRunning, CancelsDownloadsAndStopsTheServer)
{
    LlamaTestBed bed;
    bed.add_model("phi-3-mini.gguf");
    auto manager = LlmServerManager::create("vlk-reset", fast_settings(bed.empty_folder()));
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    auto pid = *manager->server_pid();
    auto flag = register_download("small");
    ASSERT_TRUE(flag);

    RecordingEventSink events;
    AppHandle app{ events, nullptr, manager };
    EXPECT_TRUE(reset_app_data(app, DeleteModels::Yes));

    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(manager->loaded_model(), std::nullopt);
    // The flag is set, but the entry belongs to its thread until that thread ends.
    EXPECT_FALSE(register_download("small"));
    unregister_download("small");
    EXPECT_EQ(events.named("config-updated").size(), 1u);
}
