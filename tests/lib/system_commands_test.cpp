/*
 * Tests the server-log and autolaunch commands against a temporary home folder. Each log case gets
 * a fresh home and event sink. The log file is written only when the case has one, the case runs
 * through get_server_logs, and the JSON reply is compared. A separate test calls tail_server_log
 * directly to reach a read error. The autolaunch test drives toggle_autolaunch through a wrong
 * key, then enabling and disabling, and checks the entry file on disk after each call.
 */
#include "lib/system_commands.h"
#include "modules/files/data_folders.h"
#include "platform/autostart.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmorin;
using test_support::TempHome;
using test_support::write_file;

namespace {

std::string numbered_lines(int count, const char* ending)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + ending;
    return text;
}

CommandCall call_of(std::string name, Json arguments = Json::object())
{
    CommandCall call;
    call.name = std::move(name);
    call.arguments = std::move(arguments);
    return call;
}

} // namespace

TEST(ServerLog, TailOfTheLogOrWhyThereIsNone)
{
    std::string last_hundred;
    for (int i = 151; i <= 250; ++i)
        last_hundred += (i > 151 ? "\n" : "") + std::string("line ") + std::to_string(i);

    struct Case {
        const char* name;
        std::optional<std::string> file; // none: no log yet
        Json max_lines;
        std::string reply;
    };
    // Only a log within the limit comes back byte for byte, as the 40-line case shows with its
    // "\r\n" endings intact. A lone "\r" with no "\n" after it stays part of its line, and a last
    // line without a line feed still counts toward the limit.
    const Case cases[] = {
        { "before the server ever ran", std::nullopt, nullptr, "No server logs found yet." },
        { "250 lines, default limit", numbered_lines(250, "\r\n"), nullptr, last_hundred },
        { "40 lines are returned as they are", numbered_lines(40, "\r\n"), nullptr,
            numbered_lines(40, "\r\n") },
        { "a last line without a line feed counts", numbered_lines(3, "\n") + "tail", 2, "line 3\ntail" },
        { "a lone carriage return stays", "a\rb\nc\r", 1, "c\r" },
        { "limit 0 on a non-empty log", "x\n", 0, "" },
        { "empty log", "", 0, "" },
        { "not UTF-8", "ok\n\xff\xfe\n", nullptr, "Failed to read server logs: the file is not valid UTF-8" },
    };
    for (const Case& c : cases) {
        TempHome home;
        if (c.file)
            write_file(logs_dir() / "llama-server.log", *c.file);
        Json arguments = Json::object();
        // A null max_lines leaves the key out, so the command's default limit applies.
        if (!c.max_lines.is_null())
            arguments["maxLines"] = c.max_lines;
        test_support::RecordingEventSink events;
        AppHandle app{ events, nullptr, nullptr };
        auto reply = get_server_logs(call_of("get_server_logs", arguments), app);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(*reply, Json(c.reply)) << c.name;
    }
}

TEST(ServerLog, AFolderInPlaceOfTheLogIsAReadFailure)
{
    TempHome home;
    // A directory at the log path makes the read fail, and the reply carries the system's error
    // text after the fixed prefix.
    std::filesystem::create_directories(logs_dir() / "llama-server.log");
    EXPECT_EQ(tail_server_log(std::nullopt), "Failed to read server logs: Is a directory");
}

TEST(Autolaunch, WritesAndRemovesTheEntryForThisProgram)
{
    TempHome home;
    ::unsetenv("XDG_CONFIG_HOME");
    test_support::RecordingEventSink events;
    AppHandle app{ events, nullptr, nullptr };

    // "enable" is not the expected key, so the call fails naming "enabled" and writes nothing.
    auto wrong_key = toggle_autolaunch(call_of("toggle_autolaunch", { { "enable", true } }), app);
    ASSERT_FALSE(wrong_key);
    EXPECT_THAT(wrong_key.error().message, testing::HasSubstr("missing required key enabled"));
    EXPECT_FALSE(std::filesystem::exists(autostart_entry_path()));

    ASSERT_TRUE(toggle_autolaunch(call_of("toggle_autolaunch", { { "enabled", true } }), app));
    std::string entry = test_support::read_file(autostart_entry_path());
    // The Exec line holds the running executable's path in double quotes.
    EXPECT_THAT(entry, testing::HasSubstr("Exec=\"" + current_executable()->string() + "\"\n"));

    auto off = toggle_autolaunch(call_of("toggle_autolaunch", { { "enabled", false } }), app);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->is_null());
    EXPECT_FALSE(std::filesystem::exists(autostart_entry_path()));
    // Disabling again once the entry is gone still succeeds.
    EXPECT_TRUE(toggle_autolaunch(call_of("toggle_autolaunch", { { "enabled", false } }), app));
}
