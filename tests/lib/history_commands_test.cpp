/*
 * Drives the history commands through the dispatcher inside a temporary home. `add_row` inserts
 * rows straight into the history database, and `call` turns text replies back into `Json` the way
 * the page would. The tests cover how `get_history` reads its limit, that its output is newest
 * first and byte-identical to each entry's `Json` form, toggling by timestamp, deleting, clearing,
 * and the replies when the database is locked, cannot open, or is damaged. The count of
 * `history-updated` events shows which commands announce a change.
 */
#include "lib/dispatcher.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "support/locked_history.h"
#include "support/recording_event_sink.h"
#include "support/stored_history.h"
#include "support/taken_descriptors.h"
#include "support/temp_home.h"
#include "support/unusable_history.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// Runs commands through the real command table, as the shell would.
class HistoryCommands : public ::testing::Test {
protected:
    // After this, a test can read `value` whether the handler replied with `Json` or with text.
    CommandReply call(std::string name, Json args = Json::object())
    {
        std::optional<CommandReply> reply;
        CommandCall c{ std::move(name), std::move(args), false, "main",
            [&](CommandReply r) { reply = std::move(r); } };
        EXPECT_TRUE(m_dispatcher.invoke_handler(std::move(c)));
        EXPECT_TRUE(reply.has_value());
        // A reply written as text reaches the page as that text; read it back as the page does.
        if (reply && reply->text)
            reply->value = Json::parse(reply->text->joined());
        return reply.value_or(CommandReply{});
    }

    // `is_ai_edited` follows from whether a raw text is given.
    void add_row(
        std::uint64_t timestamp, std::string text, std::optional<std::string> raw_text = std::nullopt)
    {
        auto db = history_db();
        ASSERT_TRUE(db) << db.error().message;
        HistoryEntry entry;
        entry.timestamp = timestamp;
        entry.text = std::move(text);
        entry.raw_text = std::move(raw_text);
        entry.is_ai_edited = entry.raw_text.has_value();
        ASSERT_TRUE((*db)->insert(entry));
    }

    std::size_t updates() const { return m_events.named("history-updated").size(); }

    test_support::TempHome m_home;
    test_support::RecordingEventSink m_events;
    AppHandle m_app{ m_events, nullptr, nullptr };
    Dispatcher m_dispatcher{ m_app };
};

std::vector<std::string> texts(const Json& reply)
{
    std::vector<std::string> result;
    for (const auto& entry : reply)
        result.push_back(entry.at("text").get<std::string>());
    return result;
}

} // namespace

// Rows come back highest timestamp first. A missing limit, a null limit and non-object arguments
// all mean no limit. Zero gives an empty list. A negative, fractional or string limit is an error.
TEST_F(HistoryCommands, GetHistoryReadsItsLimit)
{
    for (int i = 1; i <= 5; ++i)
        add_row(100 + i, "row " + std::to_string(i));
    const std::vector<std::string> all = { "row 5", "row 4", "row 3", "row 2", "row 1" };
    struct Case {
        Json args;
        std::optional<std::vector<std::string>> expected; // none: the invalid-args error
    };
    const Case cases[] = {
        { Json::object(), all },
        { { { "limit", nullptr } }, all },
        { Json("not an object"), all },
        { { { "limit", 0 } }, std::vector<std::string>{} },
        { { { "limit", 2 } }, std::vector<std::string>{ "row 5", "row 4" } },
        { { { "limit", 9223372036854775808ull } }, all },
        { { { "limit", -1 } }, std::nullopt },
        { { { "limit", 1.5 } }, std::nullopt },
        { { { "limit", "2" } }, std::nullopt },
    };
    for (const auto& c : cases) {
        auto reply = call("get_history", c.args);
        if (c.expected) {
            ASSERT_TRUE(reply.ok()) << c.args.dump() << " " << reply.value.dump();
            EXPECT_TRUE(reply.value.is_array());
            EXPECT_EQ(texts(reply.value), *c.expected) << c.args.dump();
        } else {
            ASSERT_FALSE(reply.ok()) << c.args.dump();
            EXPECT_TRUE(reply.value.get<std::string>().starts_with(
                "invalid args `limit` for command `get_history`: "))
                << reply.value.dump();
        }
    }
    EXPECT_EQ(updates(), 0u);
}

// Fields appear in the order `id`, `timestamp`, `text`, `raw_text`, `is_ai_edited`, `is_undone`,
// and `raw_text` is null when absent. Quotes, a newline, `</script>` and Devanagari are escaped so
// that they parse back unchanged.
TEST_F(HistoryCommands, EntriesReachThePageInRecordOrderWithTextsIntact)
{
    const std::string awkward = "say \"hi\"\n</script> नमस्ते";
    add_row(1700000000, awkward);
    add_row(1700000001, "polished", std::string("raw"));
    auto reply = call("get_history", { { "limit", nullptr } });
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(reply.text);
    EXPECT_EQ(reply.text->joined(),
        R"([{"id":2,"timestamp":1700000001,"text":"polished","raw_text":"raw","is_ai_edited":true,"is_undone":false},)"
        R"({"id":1,"timestamp":1700000000,"text":)"
            + Json(awkward).dump() + R"(,"raw_text":null,"is_ai_edited":false,"is_undone":false}])");
    EXPECT_EQ(Json::parse(reply.value.dump())[1]["text"], awkward);
}

// The list is written straight as text; it must be byte for byte the array of each entry's
// JSON form as the Json type writes it, which is what the page received before.
TEST_F(HistoryCommands, TheListIsTheArrayOfEachEntrysJsonForm)
{
    std::string every_control;
    // Covers all 32 control characters, 0x00 through 0x1F.
    for (char c = 0; c < 0x20; ++c)
        every_control += c;
    const std::string plain = "The quarterly report goes out on Friday afternoon";
    const std::string texts[] = {
        "",
        plain,
        plain + " \"quoted\" and a back\\slash at the end\\",
        "\"" + plain + "\n" + plain + "\t" + every_control,
        std::string("a nul\0inside a longer dictation text", 37),
        "नमस्ते दुनिया, ਪੰਜਾਬੀ, 中文 and 🎙️ with </script> in "
        "between",
        "\x7f delete, then \u2028 and \u2029 line separators",
    };
    std::uint64_t timestamp = 1700000000;
    for (const auto& text : texts) {
        add_row(timestamp++, text);
        add_row(timestamp++, text, "raw: " + text);
    }
    // The largest `uint64_t` timestamp must be written without loss.
    add_row(std::numeric_limits<std::uint64_t>::max(), "the far future");
    // Long enough for the list to span several blocks of text.
    std::string long_text;
    // Two rows of this text, one also carrying it as raw text, make the output span several
    // blocks, as checked below.
    while (long_text.size() < JsonText::BLOCK_SIZE * 3 / 4)
        long_text += texts[3];
    add_row(1600000000, long_text);
    add_row(1600000001, long_text, long_text);
    // Timestamp 1700000003 is the raw-text row of `plain` (`texts[1]`), so one entry in the list
    // has `is_undone` true.
    ASSERT_TRUE(call("toggle_history_undo", { { "timestamp", 1700000003 } }).ok());

    Json expected = Json::array();
    for (const auto& entry : test_support::stored_history())
        expected.push_back(write_history_entry_json(entry));
    // 7 texts times 2 rows is 14, plus the far-future row and the 2 long rows, gives 17.
    ASSERT_EQ(expected.size(), 17u);
    auto reply = call("get_history");
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(reply.text);
    EXPECT_GT(reply.text->blocks.size(), 1u);
    EXPECT_EQ(reply.text->joined(), expected.dump());
}

// Both rows sharing timestamp 500 are flipped by one call, which sends a single `history-updated`.
// A timestamp with no rows, or a negative one, fails without any event.
TEST_F(HistoryCommands, ToggleFlipsTheWholeSecondAndAnnouncesItOnce)
{
    add_row(500, "first");
    add_row(500, "second");
    auto reply = call("toggle_history_undo", { { "timestamp", 500 } });
    ASSERT_TRUE(reply.ok()) << reply.value.dump();
    EXPECT_EQ(reply.value["timestamp"], 500);
    EXPECT_EQ(reply.value["is_undone"], true);
    EXPECT_EQ(updates(), 1u);
    for (const auto& entry : call("get_history").value)
        EXPECT_EQ(entry["is_undone"], true);

    auto missing = call("toggle_history_undo", { { "timestamp", 499 } });
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.value, "Query returned no rows");
    EXPECT_EQ(updates(), 1u);

    auto bad = call("toggle_history_undo", { { "timestamp", -5 } });
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(updates(), 1u);
}

// Deleting an id that does not exist, even a negative one, still succeeds and announces. A string
// id or a missing id fails without announcing. The stored row is never touched.
TEST_F(HistoryCommands, DeleteRepliesNullAndAnnouncesEvenForAMissingId)
{
    add_row(1, "kept");
    struct Case {
        Json args;
        bool ok;
        std::size_t updates_after;
    };
    const Case cases[] = {
        { { { "id", 42 } }, true, 1 },
        { { { "id", -3 } }, true, 2 },
        { { { "id", "1" } }, false, 2 },
        { Json::object(), false, 2 },
    };
    for (const auto& c : cases) {
        auto reply = call("delete_history_entry", c.args);
        EXPECT_EQ(reply.ok(), c.ok) << c.args.dump();
        if (c.ok) {
            EXPECT_TRUE(reply.value.is_null());
        }
        EXPECT_EQ(updates(), c.updates_after) << c.args.dump();
    }
    EXPECT_EQ(texts(call("get_history").value), std::vector<std::string>{ "kept" });
}

// Clearing succeeds with null and, unlike delete, sends no `history-updated`.
TEST_F(HistoryCommands, ClearEmptiesQuietly)
{
    add_row(1, "gone");
    auto reply = call("clear_history");
    EXPECT_TRUE(reply.ok());
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(call("get_history").value.empty());
    EXPECT_EQ(updates(), 0u);
}

// The lock is released at the end of the block, so the later `get_history` can read the row that
// was kept.
TEST_F(HistoryCommands, AClearThatFailsRepliesTheErrorAndKeepsTheRows)
{
    add_row(1, "kept");
    {
        test_support::LockedHistory locked;
        auto reply = call("clear_history");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.value, "database is locked");
    }
    EXPECT_EQ(texts(call("get_history").value), std::vector<std::string>{ "kept" });
    EXPECT_EQ(updates(), 0u);
}

// A folder at the database path keeps it from opening, so all four commands fail with the
// `UNOPENED` prefix.
TEST_F(HistoryCommands, ADatabaseThatCannotOpenGivesTheFailureReplies)
{
    fs::create_directories(data_dir() / "history.db");

    for (auto [name, args] :
        { std::pair{ "get_history", Json::object() }, std::pair{ "clear_history", Json::object() },
            std::pair{ "toggle_history_undo", Json{ { "timestamp", 1 } } },
            std::pair{ "delete_history_entry", Json{ { "id", 1 } } } }) {
        auto reply = call(name, args);
        ASSERT_FALSE(reply.ok()) << name;
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(test_support::UNOPENED)) << reply.value.dump();
    }
    EXPECT_EQ(updates(), 0u);
}

// Each case builds a file state at the database path, and may also exhaust file descriptors during
// the first call. Only a missing file yields an empty list; every other case must be an error
// whose text starts as expected. Where `rows_afterwards` is set, a second call must succeed with
// that many rows.
TEST_F(HistoryCommands, AHistoryThatCannotBeOpenedOrReadIsAnErrorReplyAndOnlyAMissingOneIsEmpty)
{
    for (const auto& c : test_support::history_file_cases()) {
        SCOPED_TRACE(c.name);
        // A data folder of its own for each case, so that each is the program's first opening.
        test_support::TempHome home;
        c.make(data_dir() / "history.db");
        // Stops if the case's setup failed fatally.
        if (HasFatalFailure())
            return;
        std::optional<test_support::TakenDescriptors> taken;
        if (c.descriptors_taken) {
            taken.emplace();
            ASSERT_TRUE(taken->full());
        }
        auto reply = call("get_history");
        // Descriptors are released right after the call, so the second call and the later cases
        // can open files.
        taken.reset();

        // Every case is checked, so that one failing does not hide the others.
        if (!c.error) {
            EXPECT_TRUE(reply.ok()) << reply.value.dump();
            EXPECT_EQ(reply.value, Json::array());
        } else {
            EXPECT_FALSE(reply.ok()) << reply.value.dump();
            EXPECT_TRUE(reply.value.is_string() && reply.value.get<std::string>().starts_with(*c.error))
                << reply.value.dump();
        }
        if (c.rows_afterwards) {
            auto again = call("get_history");
            EXPECT_TRUE(again.ok()) << again.value.dump();
            EXPECT_EQ(again.value.size(), *c.rows_afterwards) << again.value.dump();
        }
    }
    EXPECT_EQ(updates(), 0u);
}
