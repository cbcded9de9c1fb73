/*
 * Exercises the settings commands through the real dispatcher, in a fixture whose temporary home
 * holds config.json. A save or reset that succeeds must write exactly the config JSON text and
 * emit one config-updated event carrying the same text. One that fails must leave the file as it
 * was and emit nothing. The tests cover save_config argument parsing, the reset rules, unreadable
 * files moved aside to config.json.corrupt, a full disk, and the stats reply.
 */
#include "lib/dispatcher.h"
#include "lib/settings_commands.h"
#include "modules/files/data_folders.h"
#include "modules/settings/app_stats.h"
#include "support/full_disk.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmorin;
using velmorin::test_support::FullDisk;
using velmorin::test_support::read_file;
using velmorin::test_support::RecordingEventSink;
using velmorin::test_support::take_every_kept_name;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;
namespace fs = std::filesystem;

namespace {

AppConfig chosen_config()
{
    // Positional initialisation: each value lands in AppConfig's members in declaration order.
    return AppConfig{ "Ctrl+Shift+Space", "large", false, "hi", "USB Mic", "light", "#ff0000", true, false,
        false, "llama-3-8b.gguf", "auto", false, false, "chill", "technical", "full_email", "raw", "none",
        true };
}

// The page's calls, through the real command table.
class SettingsCommands : public testing::Test {
protected:
    // Sends one call through the fixture's dispatcher; the expectations require that the command
    // is found and answered exactly once.
    CommandReply call(std::string name, Json arguments = Json::object())
    {
        CommandReply reply;
        int replies = 0;
        bool handled = m_dispatcher.invoke_handler(
            { std::move(name), std::move(arguments), false, "main", [&](CommandReply r) {
                 reply = std::move(r);
                 ++replies;
             } });
        EXPECT_TRUE(handled);
        EXPECT_EQ(replies, 1);
        return reply;
    }

    fs::path config_file() const { return data_dir() / "config.json"; }

    // Declared first, so the temporary home exists before the sink, the app and the dispatcher are
    // built from the members that follow.
    TempHome m_home;
    RecordingEventSink m_events;
    AppHandle m_app{ m_events, nullptr, nullptr };
    Dispatcher m_dispatcher{ m_app };
};

// Stored and announced alike: the file's text and the event's payload are the same bytes.
void expect_stored_and_announced(
    const fs::path& file, const RecordingEventSink& events, const AppConfig& expected)
{
    // The file must hold config_json_text byte for byte, and the single event's payload must dump
    // to the same text.
    EXPECT_EQ(read_file(file), config_json_text(expected));
    auto announced = events.named("config-updated");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].payload.dump(), config_json_text(expected));
}

} // namespace

TEST_F(SettingsCommands, GetConfigRepliesTheRecordInItsFileForm)
{
    EXPECT_EQ(call("get_config").value.dump(), config_json_text(default_config()));
    EXPECT_TRUE(save_config_file(chosen_config()));
    EXPECT_EQ(call("get_config").value.dump(), config_json_text(chosen_config()));
}

TEST_F(SettingsCommands, SaveConfigStoresAndAnnouncesTheRecordAsRead)
{
    // head is chosen_config with the values the parser gives to members left out of a 12-member
    // request, set below.
    AppConfig head = chosen_config();
    head.dictation_sounds = head.ai_polish = true;
    head.personal_style = "casual";
    head.work_style = "professional";
    head.email_style = "full";
    head.other_style = "polished";
    head.auto_cleanup = "light";
    head.guided_tour_completed = false;
    AppConfig dark = chosen_config();
    dark.theme = "dark";

    // full holds every field of chosen_config in its JSON form.
    Json full = config_to_json(chosen_config());
    Json required = Json::object();
    Json required_array = Json::array();
    // Takes members in the object's iteration order until 12 are copied; the same values also go
    // into an array, which is accepted in place of the object.
    for (auto member = full.begin(); required.size() < 12; ++member) {
        required[member.key()] = member.value();
        required_array.push_back(member.value());
    }
    Json with_extra = full;
    with_extra["unknownSetting"] = { 1, 2 };
    // Builds the object text with theme twice, light first and dark last: one member is inserted
    // after the opening brace, and the closing brace is replaced by the second theme. The expected
    // record is dark, so the later duplicate is the one kept.
    std::string twice = full.dump();
    twice.insert(1, R"("theme":"light",)");
    twice.pop_back();
    twice += R"(,"theme":"dark"})";

    struct Case {
        const char* name;
        Json config;
        AppConfig expected;
    };
    const Case cases[] = {
        { "12 required members", required, head },
        { "an extra member", with_extra, chosen_config() },
        { "array of the 12 required", required_array, head },
        { "theme twice in the request", Json::parse(twice), dark },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEventSink events;
        AppHandle app{ events, nullptr, nullptr };
        CommandReply reply;
        // A fresh sink for each case, so the check for a single event holds on every pass; the
        // file in the shared home is overwritten each time.
        Dispatcher(app).invoke_handler({ "save_config", Json{ { "config", c.config } }, false, "main",
            [&](CommandReply r) { reply = std::move(r); } });
        ASSERT_TRUE(reply.ok()) << reply.value;
        EXPECT_TRUE(reply.value.is_null());
        expect_stored_and_announced(config_file(), events, c.expected);
        EXPECT_EQ(load_config(), c.expected);
    }
}

TEST_F(SettingsCommands, SaveConfigRefusesABadRecordAndChangesNothing)
{
    Json full = config_to_json(chosen_config());
    // Returns full with the given members replaced and up to two keys erased; a nullptr leaves
    // that erase slot unused.
    auto changed = [&](std::initializer_list<std::pair<const char*, Json>> members,
                       const char* removed = nullptr, const char* removed_too = nullptr) {
        Json config = full;
        for (const auto& [key, value] : members)
            config[key] = value;
        for (const char* key : { removed, removed_too }) {
            if (key)
                config.erase(key);
        }
        return config;
    };
    // Eleven values are one short of the 12 the array form needs.
    Json eleven = Json::array();
    for (auto member = full.begin(); eleven.size() < 11; ++member)
        eleven.push_back(member.value());
    // full has 20 members, so with one more value the array is one past the record's length.
    Json twenty_one = Json::array();
    for (const auto& member : full)
        twenty_one.push_back(member);
    twenty_one.push_back(true);

    const std::string prefix = "invalid args `config` for command `save_config`: ";
    struct Case {
        Json arguments;
        std::string reason;
    };
    const Case cases[] = {
        { Json::object(), "command save_config missing required key config" },
        { Json{ { "configuration", full } }, "command save_config missing required key config" },
        { Json{ { "config", nullptr } }, "invalid type: null, expected struct AppConfig" },
        { Json{ { "config", "dark" } }, "invalid type: string \"dark\", expected struct AppConfig" },
        { Json{ { "config", changed({ { "hotkey", 5 } }) } },
            "invalid type: integer `5`, expected a string" },
        { Json{ { "config", changed({ { "ai_polish", "true" } }) } },
            "invalid type: string \"true\", expected a boolean" },
        { Json{ { "config", changed({ { "theme", nullptr } }, "use_gpu") } },
            "invalid type: null, expected a string" },
        // The request lists theme first; names are examined in ascending order.
        { Json{ { "config", Json::parse(R"({"theme":1,"accent_color":true})") } },
            "invalid type: boolean `true`, expected a string" },
        { Json{ { "config", changed({}, "use_gpu", "language") } }, "missing field `language`" },
        { Json{ { "config", eleven } }, "invalid length 11, expected struct AppConfig with 20 elements" },
        { Json{ { "config", twenty_one } }, "invalid length 21, expected fewer elements in array" },
    };
    // A text that is no config shows any write a refused save might make.
    write_file(config_file(), "kept as it is");
    for (const auto& c : cases) {
        auto reply = call("save_config", c.arguments);
        EXPECT_FALSE(reply.ok()) << c.arguments;
        EXPECT_EQ(reply.value, Json(prefix + c.reason)) << c.arguments;
    }
    // Every refusal leaves the file untouched and emits no event.
    EXPECT_EQ(read_file(config_file()), "kept as it is");
    EXPECT_TRUE(m_events.events().empty());
}

TEST_F(SettingsCommands, ResetKeepsModelsGpuAndOnboarding)
{
    // Reset returns to the defaults except for the model size, GPU use, language model, onboarding
    // and tour flags, which keep chosen_config's values.
    AppConfig expected = default_config();
    expected.model_size = "large";
    expected.has_onboarded = true;
    expected.use_gpu = false;
    expected.llm_model = "llama-3-8b.gguf";
    expected.guided_tour_completed = true;

    EXPECT_TRUE(save_config_file(chosen_config()));
    EXPECT_TRUE(call("reset_settings").value.is_null());
    expect_stored_and_announced(config_file(), m_events, expected);
    // auto_launch reads back true after the reset.
    EXPECT_TRUE(load_config().auto_launch);
}

TEST_F(SettingsCommands, ResetOfAnUnreadableFileWritesTheDefaultsWhole)
{
    // A truncated JSON text cannot be read, so reset writes the defaults whole and keeps the old
    // text in config.json.corrupt.
    write_file(config_file(), "{\"hotkey\":");
    EXPECT_TRUE(call("reset_settings").value.is_null());
    expect_stored_and_announced(config_file(), m_events, default_config());
    EXPECT_EQ(read_file(data_dir() / "config.json.corrupt"), "{\"hotkey\":");
}

TEST_F(SettingsCommands, AWriteThatFailsIsRepliedAndAnnouncedToNobody)
{
    // A file that cannot be read, and cannot be moved aside before it is replaced.
    fs::create_directories(config_file() / "inside");
    take_every_kept_name(config_file());
    // Both commands meet the same failed move and reply with the same message.
    for (auto reply :
        { call("save_config", { { "config", config_to_json(chosen_config()) } }), call("reset_settings") }) {
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(
            reply.value, "The settings were not saved: move config.json to config.json.corrupt: File exists");
    }
    EXPECT_TRUE(m_events.events().empty());
    // The failed move leaves the folder where it was.
    EXPECT_TRUE(fs::is_directory(config_file() / "inside"));
}

TEST_F(SettingsCommands, AFileThatCannotBeReadIsMovedAsideAndTheSaveGoesOn)
{
    // A folder at the config path cannot be read as a file; the save moves it aside whole and
    // still writes the new file.
    fs::create_directories(config_file() / "inside");
    // The notice about the moved file goes to stderr, and it is captured here so its exact text
    // can be checked.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(call("save_config", { { "config", config_to_json(chosen_config()) } }).value.is_null());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "settings: config.json could not be read (read config.json: Is a directory); its old content is "
        "kept in config.json.corrupt\n");
    expect_stored_and_announced(config_file(), m_events, chosen_config());
    EXPECT_TRUE(fs::is_directory(data_dir() / "config.json.corrupt" / "inside"));
}

TEST_F(SettingsCommands, OnAFullDiskTheOldFileStaysAndNothingIsAnnounced)
{
    FullDisk disk(data_dir());
    // When FullDisk reports it is not mounted, the test is skipped with its refusal text.
    if (!disk.mounted())
        GTEST_SKIP() << disk.refusal();
    // A first save succeeds before the disk fills, giving the text that the failed writes must
    // keep.
    ASSERT_TRUE(save_config_file(chosen_config()));
    const auto stored = read_file(config_file());
    disk.fill();

    AppConfig dark = chosen_config();
    dark.theme = "dark";
    for (auto reply :
        { call("save_config", { { "config", config_to_json(dark) } }), call("reset_settings") }) {
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.value, "The settings were not saved: write config.json: No space left on device");
    }
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_EQ(read_file(config_file()), stored);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir()))
        names.push_back(entry.path().filename());
    // Only config.json and the filler remain, so the failed writes left no temporary or corrupt
    // file behind.
    EXPECT_THAT(names, testing::UnorderedElementsAre("config.json", "filler"));
}

TEST_F(SettingsCommands, GetStatsRepliesTheCompactRecord)
{
    // On a fresh home every counter is zero and both maps are empty.
    EXPECT_EQ(call("get_stats").value.dump(),
        R"({"total_words":0,"total_duration_secs":0,"sessions_count":0,"start_timestamp":0,"total_fixes":0,)"
        R"("daily_activity":{},"app_usage":{}})");
    // The update's first number shows up in total_words and in the app's usage count, and it makes
    // one session and one day of activity.
    update_stats(12, 3, 2, "Notepad");
    auto reply = call("get_stats").value;
    EXPECT_EQ(reply["total_words"], 12);
    EXPECT_EQ(reply["sessions_count"], 1);
    EXPECT_EQ(reply["app_usage"], Json({ { "Notepad", 12 } }));
    EXPECT_EQ(reply["daily_activity"].size(), 1u);
}
