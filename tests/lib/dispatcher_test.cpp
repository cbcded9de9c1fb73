/*
 * Tests the command dispatcher. A Dispatcher built over a table of CommandEntry items finds a call
 * by exact name, runs its handler with CommandArgs readers, and sends one CommandReply through the
 * call's callback. The probe tables echo the argument they read, fail or throw, so each case can
 * check the reply text. Deferred probes check that a reply made on another thread goes through
 * run_on_main_thread and is sent once. A last test checks the names in the real command_table.
 */
#include "lib/command_args.h"
#include "lib/dispatcher.h"
#include "support/recording_event_sink.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace velmorin;
using json = velmorin::Json;

namespace {

// A table of probe commands, one per argument kind, that echo what they read.
template<typename Read>
Result<json> echo(const CommandCall& call, Read read)
{
    // A failed read becomes the reply's error unchanged, and a value that is read is wrapped as
    // JSON.
    auto value = read(CommandArgs(call));
    if (!value)
        return value.error();
    return json(*value);
}

const CommandEntry PROBES[] = {
    {"probe_text", [](const CommandCall& c, AppHandle&) { return echo(c, [](CommandArgs a) { return a.text("modelName"); }); }},
    {"probe_bool", [](const CommandCall& c, AppHandle&) { return echo(c, [](CommandArgs a) { return a.boolean("enabled"); }); }},
    {"probe_number", [](const CommandCall& c, AppHandle&) { return echo(c, [](CommandArgs a) { return a.number("width"); }); }},
    {"probe_u64", [](const CommandCall& c, AppHandle&) { return echo(c, [](CommandArgs a) { return a.unsigned64("timestamp"); }); }},
    {"probe_i64", [](const CommandCall& c, AppHandle&) { return echo(c, [](CommandArgs a) { return a.signed64("id"); }); }},
    {"probe_count",
        [](const CommandCall& c, AppHandle&) -> Result<json> {
            // The result nests an optional. The outer level fails on a bad value, and the inner
            // one is empty when the key is missing or null, or the payload is not an object. This
            // probe shows an empty inner value as absent.
            auto count = read_optional_count(c, "limit");
            if (!count)
                return count.error();
            return *count ? json(**count) : json("absent");
        }},
    {"probe_throw", [](const CommandCall&, AppHandle&) -> Result<json> { throw std::runtime_error("boom"); }},
    {"probe_fail", [](const CommandCall&, AppHandle&) -> Result<json> { return Error{"It failed."}; }},
};

// Records whether a handler was found and how many replies arrived, keeping only the last reply.
struct Outcome {
    bool handled = false;
    int replies = 0;
    CommandReply reply;
};

// Each call builds a new sink, app handle and dispatcher, so cases share no state. The callback
// writes into outcome by reference, so these probes must answer before invoke_handler returns.
Outcome call(std::string name, json args, bool bytes = false)
{
    test_support::RecordingEventSink events;
    AppHandle app{events, nullptr, nullptr};
    Dispatcher dispatcher(app, PROBES);
    Outcome outcome;
    CommandCall c{std::move(name), std::move(args), bytes, "main", [&](CommandReply r) {
                      ++outcome.replies;
                      outcome.reply = std::move(r);
                  }};
    outcome.handled = dispatcher.invoke_handler(std::move(c));
    return outcome;
}

} // namespace

TEST(Dispatcher, OnlyExactNamesAreHandled)
{
    // Different case, a trailing space, a prefix and the empty name all miss, and a miss sends no
    // reply. not_found_text keeps the name as given, so the trailing space gives a double space.
    for (const char* name : {"PROBE_TEXT", "probe_text ", "probe_tex", ""}) {
        auto outcome = call(name, json::object());
        EXPECT_FALSE(outcome.handled) << name;
        EXPECT_EQ(outcome.replies, 0) << name;
    }
    EXPECT_EQ(Dispatcher::not_found_text("probe_text "), "Command probe_text  not found");
}

TEST(Dispatcher, ArgumentKindsAcceptAndRefuse)
{
    struct Case {
        const char* command;
        json args;
        bool ok;
        json expected; // the value, or the exact error text
    };
    // Errors read "invalid args `key` for command `name`: " plus a reason. An array payload counts
    // as lacking the key, bool refuses 1, u64 takes 2^64−1 but not −1 or 1.5, and i64 refuses
    // 2^63. Count refuses −1, 2.5 and "10", and extra keys are ignored. A null expected value
    // means only the prefix is checked.
    const Case cases[] = {
        {"probe_text", {{"modelName", "phi-3-mini.gguf"}}, true, "phi-3-mini.gguf"},
        {"probe_text", json::object(), false,
            "invalid args `modelName` for command `probe_text`: command probe_text missing required key modelName"},
        {"probe_text", json::array({1}), false,
            "invalid args `modelName` for command `probe_text`: command probe_text missing required key modelName"},
        {"probe_bool", {{"enabled", true}}, true, true},
        {"probe_bool", {{"enable", true}}, false,
            "invalid args `enabled` for command `probe_bool`: command probe_bool missing required key enabled"},
        {"probe_bool", {{"enabled", 1}}, false, nullptr},
        {"probe_number", {{"width", 76}}, true, 76.0},
        {"probe_number", {{"width", 76.5}}, true, 76.5},
        {"probe_u64", {{"timestamp", 18446744073709551615ull}}, true, 18446744073709551615ull},
        {"probe_u64", {{"timestamp", -1}}, false, nullptr},
        {"probe_u64", {{"timestamp", 1.5}}, false, nullptr},
        {"probe_i64", {{"id", -7}}, true, -7},
        {"probe_i64", {{"id", 9223372036854775808ull}}, false, nullptr},
        {"probe_count", json::object(), true, "absent"},
        {"probe_count", {{"limit", nullptr}}, true, "absent"},
        {"probe_count", json("not an object"), true, "absent"},
        {"probe_count", {{"limit", 0}}, true, 0},
        {"probe_count", {{"limit", -1}}, false, nullptr},
        {"probe_count", {{"limit", 2.5}}, false, nullptr},
        {"probe_count", {{"limit", "10"}}, false, nullptr},
        {"probe_text", {{"modelName", "x"}, {"extra", 1}}, true, "x"},
    };
    for (const auto& c : cases) {
        auto outcome = call(c.command, c.args);
        ASSERT_TRUE(outcome.handled);
        ASSERT_EQ(outcome.replies, 1);
        EXPECT_EQ(outcome.reply.ok(), c.ok) << c.command << " " << c.args.dump();
        if (!c.expected.is_null()) {
            EXPECT_EQ(outcome.reply.value, c.expected) << c.command << " " << c.args.dump();
        }
        if (!c.ok) {
            ASSERT_TRUE(outcome.reply.value.is_string());
            // rfind starting at position 0 serves as a prefix test.
            EXPECT_EQ(outcome.reply.value.get<std::string>().rfind("invalid args `", 0), 0u);
        }
    }
}

TEST(Dispatcher, BytesPayloadFailsEveryKeyedArgument)
{
    // Even with an object as args, the bytes flag makes the keyed read fail with its own reason.
    auto outcome = call("probe_text", json::object(), /*bytes=*/true);
    EXPECT_EQ(outcome.reply.value, "invalid args `modelName` for command `probe_text`: command probe_text expected a "
                                   "value for key modelName but the IPC call used a bytes payload");
}

TEST(Dispatcher, FailuresAndExceptionsBecomeErrorStrings)
{
    auto failed = call("probe_fail", json::object());
    EXPECT_FALSE(failed.reply.ok());
    EXPECT_EQ(failed.reply.value, "It failed.");
    auto thrown = call("probe_throw", json::object());
    // A thrown exception still produces exactly one reply, which carries what() as its text.
    EXPECT_EQ(thrown.replies, 1);
    EXPECT_EQ(thrown.reply.value, "boom");
}

TEST(Dispatcher, RefusesATableWithADuplicateName)
{
    // Two copies of one entry make the constructor throw logic_error rather than pick one of them.
    const CommandEntry twice[] = {PROBES[0], PROBES[0]};
    test_support::RecordingEventSink events;
    AppHandle app{events, nullptr, nullptr};
    EXPECT_THROW(Dispatcher(app, twice), std::logic_error);
}

TEST(CommandTable, NamesAreUniqueSnakeCase)
{
    test_support::RecordingEventSink events;
    AppHandle app{events, nullptr, nullptr};
    // Constructing with only the app handle must not throw.
    EXPECT_NO_THROW(Dispatcher{app});
    // Each real command name is 8 to 27 characters long and made only of lowercase letters and
    // underscores.
    for (const auto& entry : command_table()) {
        EXPECT_GE(entry.name.size(), 8u) << entry.name;
        EXPECT_LE(entry.name.size(), 27u) << entry.name;
        EXPECT_EQ(entry.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << entry.name;
    }
}

namespace {

// Deferred probes: one answers twice from a thread of its own, one throws before handing on.
const CommandEntry DEFERRED_PROBES[] = {
    { "probe_later",
        [](const CommandCall&, AppHandle&, DeferredReply reply) {
            // The reply is called twice from a detached thread; only the first value is expected
            // to reach the caller.
            std::thread([reply] {
                reply(json("later"));
                reply(json("again"));
            }).detach();
        } },
    { "probe_later_throw",
        [](const CommandCall&, AppHandle&, DeferredReply) { throw std::runtime_error("no thread"); } },
};

} // namespace

TEST(Dispatcher, ADeferredReplyIsSentOnceFromTheMainThread)
{
    struct Case {
        const char* command;
        bool ok;
        json value;
    };
    for (const Case& c :
        { Case{ "probe_later", true, "later" }, Case{ "probe_later_throw", false, "no thread" } }) {
        test_support::RecordingEventSink events;
        AppHandle app{ events, nullptr, nullptr };
        std::mutex mutex;
        std::vector<std::function<void()>> main_loop;
        // This hook only queues tasks under the mutex, so nothing is sent until the test runs the
        // queue itself.
        app.run_on_main_thread = [&](std::function<void()> task) {
            std::lock_guard lock(mutex);
            main_loop.push_back(std::move(task));
        };
        Dispatcher dispatcher(app, DEFERRED_PROBES);
        std::vector<CommandReply> replies;
        CommandCall call{ c.command, json::object(), false, "main",
            [&](CommandReply r) { replies.push_back(std::move(r)); } };
        ASSERT_TRUE(dispatcher.invoke_handler(std::move(call))) << c.command;
        EXPECT_TRUE(replies.empty()) << "nothing is sent before the main loop runs";
        // The wait covers the detached thread, which may queue its task after invoke_handler has
        // returned.
        ASSERT_TRUE(test_support::wait_until([&] {
            std::lock_guard lock(mutex);
            return !main_loop.empty();
        }));
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex);
            // Swapping the queue out under the lock lets the tasks run without holding the mutex,
            // since they may queue more.
            tasks.swap(main_loop);
        }
        for (auto& task : tasks)
            task();
        // Exactly one reply is expected, with the first value, later, for the probe that answers
        // twice.
        ASSERT_EQ(replies.size(), 1u) << c.command;
        EXPECT_EQ(replies[0].ok(), c.ok) << c.command;
        EXPECT_EQ(replies[0].value, c.value) << c.command;
    }
}
