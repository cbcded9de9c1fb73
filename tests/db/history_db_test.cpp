/*
 * Checks the history store against a real SQLite file in a fresh TempHome, which each test creates
 * before it touches the database. Rows are written through the store's connection or its free
 * functions (toggle_undo, delete_history_row, save_history_entry) and read back through
 * stored_history. run_sql opens a second connection to plant rows of wrong types or bad text,
 * which the store itself would not write. The later tests cover failure: an unopenable path,
 * table-driven broken files, exhausted descriptors and concurrent writers.
 */
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "support/stored_history.h"
#include "support/taken_descriptors.h"
#include "support/temp_home.h"
#include "support/unusable_history.h"

#include <gtest/gtest.h>
#include <limits>
#include <sqlite3.h>
#include <thread>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// This is the file that the first read must create, as
// FirstUseCreatesTheEmptyTableIndexAndNoBackup checks.
fs::path history_file()
{
    return data_dir() / "history.db";
}

// Throws instead of asserting, because gtest's fatal assertions can only be used in functions
// returning void.
std::shared_ptr<HistoryDb> open_db()
{
    auto db = history_db();
    if (!db)
        throw std::runtime_error(db.error().message);
    return *db;
}

// A failed ASSERT here returns only from this helper, so the calling test goes on.
void insert(HistoryDb& db, std::uint64_t timestamp, std::string text)
{
    HistoryEntry entry;
    entry.timestamp = timestamp;
    entry.text = std::move(text);
    ASSERT_TRUE(db.insert(entry));
}

// Runs SQL on a second connection, the way another tool would touch the file.
void run_sql(const std::string& sql)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(history_file().c_str(), &raw), SQLITE_OK);
    char* message = nullptr;
    int code = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message);
    // The message is copied before sqlite3_free, and the connection is closed before the
    // assertion, so a failure does not leave the handle open.
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(raw);
    ASSERT_EQ(code, SQLITE_OK) << text;
}

std::vector<std::string> texts(const std::vector<HistoryEntry>& entries)
{
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.text);
    return result;
}

} // namespace

TEST(HistoryDb, FirstUseCreatesTheEmptyTableIndexAndNoBackup)
{
    test_support::TempHome home;
    EXPECT_TRUE(test_support::stored_history().empty());
    ASSERT_TRUE(fs::exists(history_file()));
    EXPECT_FALSE(fs::exists(history_file().parent_path() / "history.json.bak"));

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(history_file().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master ORDER BY name", -1, &statement, nullptr),
        SQLITE_OK);
    std::vector<std::string> names;
    while (sqlite3_step(statement) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    std::string journal = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(raw);

    // sqlite_sequence exists only for a table declared with AUTOINCREMENT; that is what keeps ids
    // from being reused in DeleteAndClearKeepIdsGrowing.
    EXPECT_EQ(names, (std::vector<std::string>{ "history", "idx_history_timestamp", "sqlite_sequence" }));
    EXPECT_EQ(journal, "wal");
}

TEST(HistoryDb, QueryIsNewestFirstAndHonoursEveryLimit)
{
    test_support::TempHome home;
    auto db = open_db();
    insert(*db, 100, "oldest");
    insert(*db, 300, "same second, first");
    insert(*db, 200, "middle");
    insert(*db, 300, "same second, second");
    insert(*db, 400, "newest");
    // Both rows at 300 tie on timestamp, and the one inserted later comes first: "same second,
    // second" was the fourth insert but is second in the result.
    const std::vector<std::string> all
        = { "newest", "same second, second", "same second, first", "middle", "oldest" };

    // Limits of 2^63 and above do not fit a signed 64-bit SQLite integer, yet they must still
    // return all five rows rather than fail.
    constexpr std::uint64_t two_to_63 = std::uint64_t(1) << 63;
    struct Case {
        std::optional<std::uint64_t> limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { std::nullopt, all },
        { 0, {} },
        { 2, { "newest", "same second, second" } },
        { 5, all },
        { 6, all },
        { std::numeric_limits<std::int64_t>::max(), all },
        { two_to_63, all },
        { std::numeric_limits<std::uint64_t>::max(), all },
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(test_support::stored_history(c.limit)), c.expected)
            << (c.limit ? std::to_string(*c.limit) : "none");
}

TEST(HistoryDb, UnreadableRowsAreLeftOut)
{
    test_support::TempHome home;
    insert(*open_db(), 10, "good");
    const char* bad_rows[] = {
        "INSERT INTO history (timestamp, text) VALUES (11, x'6869')", // text as a blob
        "INSERT INTO history (timestamp, text) VALUES (12, CAST(x'c328' AS TEXT))", // invalid UTF-8
        "INSERT INTO history (timestamp, text) VALUES (13, CAST(x'eda080' AS TEXT))", // a surrogate
        // The same faults after and within runs of plain ASCII.
        "INSERT INTO history (timestamp, text) VALUES (13, CAST(x'6162636465666768696a6bc328' AS TEXT))",
        "INSERT INTO history (timestamp, text) VALUES (13, CAST(x'61626364656667ff6869' AS TEXT))",
        "INSERT INTO history (timestamp, text) VALUES (13, CAST(x'6162636465666768eda080' AS TEXT))",
        "INSERT INTO history (timestamp, text, raw_text) VALUES (13, 'a', CAST(x'6162636465666768c0' AS "
        "TEXT))",
        "INSERT INTO history (timestamp, text, raw_text) VALUES (14, 'a', x'00')", // raw text as a blob
        "INSERT INTO history (timestamp, text, is_ai_edited) VALUES (15, 'a', 2147483648)", // above 32 bits
        "INSERT INTO history (timestamp, text, is_undone) VALUES (16, 'a', 'yes')",
        "INSERT INTO history (timestamp, text, is_undone) VALUES (16, 'a', 0.5)",
        "INSERT INTO history (timestamp, text) VALUES ('noon', 'a')",
    };
    // Each planted row breaks one rule (wrong type, invalid or surrogate UTF-8, an integer above
    // 32 bits, a non-numeric flag or timestamp). Each must be left out alone, without failing the
    // query.
    for (const char* sql : bad_rows)
        run_sql(sql);
    run_sql(
        "INSERT INTO history (timestamp, text, raw_text, is_ai_edited) VALUES (17, 'also good', 'raw', -1)");

    auto entries = test_support::stored_history();
    ASSERT_EQ(texts(entries), (std::vector<std::string>{ "also good", "good" }));
    // is_ai_edited of -1 is read as true, and the NULL raw_text of "good" comes back as nullopt.
    EXPECT_TRUE(entries[0].is_ai_edited);
    EXPECT_EQ(entries[0].raw_text, "raw");
    EXPECT_EQ(entries[1].raw_text, std::nullopt);
}

TEST(HistoryDb, UndoFlipsEveryRowOfThatSecond)
{
    test_support::TempHome home;
    auto db = open_db();
    insert(*db, 500, "first");
    insert(*db, 500, "second");
    insert(*db, 501, "other");

    // Every row with timestamp 500 is flipped, not just one. The returned entry carries that
    // timestamp and the new state, and a second call flips them all back.
    auto toggled = toggle_undo(500);
    ASSERT_TRUE(toggled) << toggled.error().message;
    EXPECT_EQ(toggled->timestamp, 500u);
    EXPECT_TRUE(toggled->is_undone);
    for (const auto& entry : test_support::stored_history())
        EXPECT_EQ(entry.is_undone, entry.timestamp == 500) << entry.text;

    ASSERT_TRUE(toggle_undo(500));
    for (const auto& entry : test_support::stored_history())
        EXPECT_FALSE(entry.is_undone) << entry.text;

    auto missing = toggle_undo(499);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Query returned no rows");
}

TEST(HistoryDb, DeleteAndClearKeepIdsGrowing)
{
    test_support::TempHome home;
    auto db = open_db();
    insert(*db, 1, "one");
    insert(*db, 2, "two");
    // Deleting id 99, which does not exist, still succeeds.
    EXPECT_TRUE(delete_history_row(99));
    // The front entry is the newest, "two" with id 2. After it is deleted and "one" (id 1) is
    // cleared, the next insert gets id 3, not 1.
    ASSERT_TRUE(delete_history_row(test_support::stored_history().front().id));
    EXPECT_EQ(texts(test_support::stored_history()), std::vector<std::string>{ "one" });

    ASSERT_TRUE(clear_history_rows());
    EXPECT_TRUE(test_support::stored_history().empty());
    insert(*db, 3, "three");
    EXPECT_EQ(test_support::stored_history().front().id, 3);
}

TEST(HistoryDb, SavedDictationGetsTheCurrentSecondAndNoUndo)
{
    test_support::TempHome home;
    auto before = unix_seconds(std::chrono::system_clock::now());
    save_history_entry("polished", std::string("raw words"), true);
    save_history_entry("plain", std::nullopt, false);
    auto after = unix_seconds(std::chrono::system_clock::now());

    // The newest row comes first, so "plain" is at index 0 and has the larger id. Both timestamps
    // must fall between the clock readings taken around the saves.
    auto entries = test_support::stored_history();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "plain");
    EXPECT_EQ(entries[0].raw_text, std::nullopt);
    EXPECT_FALSE(entries[0].is_ai_edited);
    EXPECT_EQ(entries[1].raw_text, "raw words");
    EXPECT_TRUE(entries[1].is_ai_edited);
    EXPECT_GT(entries[0].id, entries[1].id);
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.is_undone);
        EXPECT_GE(entry.timestamp, before);
        EXPECT_LE(entry.timestamp, after);
    }
}

TEST(HistoryDb, UnixSecondsDropFractionsAndClampBefore1970)
{
    using namespace std::chrono;
    const sys_days day = year{ 2024 } / March / 5;
    struct Case {
        system_clock::time_point time;
        std::uint64_t expected;
    };
    const Case cases[] = {
        { day + hours(12) + milliseconds(900), 1709640000 },
        { day + hours(12), 1709640000 },
        { system_clock::time_point{}, 0 },
        { system_clock::time_point{} - milliseconds(1500), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(unix_seconds(c.time), c.expected);
}

TEST(HistoryDb, AnUnopenableDatabaseFailsEachUseAndIsRetried)
{
    test_support::TempHome home;
    // Every call below fails with the store's error, and save_history_entry only skips its row.
    // Once the folder is removed, the next save succeeds, which shows that a failed open is not
    // cached.
    fs::create_directories(history_file()); // a folder where the file should be

    EXPECT_FALSE(query_history(std::nullopt));
    auto toggled = toggle_undo(1);
    ASSERT_FALSE(toggled);
    EXPECT_TRUE(toggled.error().message.starts_with("Failed to initialize SQLite database for Velmorin: "))
        << toggled.error().message;
    EXPECT_FALSE(delete_history_row(1));
    EXPECT_FALSE(clear_history_rows());
    save_history_entry("lost", std::nullopt, false); // skipped, not fatal

    fs::remove(history_file());
    save_history_entry("kept", std::nullopt, false);
    EXPECT_EQ(texts(test_support::stored_history()), std::vector<std::string>{ "kept" });
}

TEST(HistoryDb, AHistoryThatCannotBeOpenedOrReadIsAnErrorAndOnlyAMissingOneIsEmpty)
{
    for (const auto& c : test_support::history_file_cases()) {
        SCOPED_TRACE(c.name);
        test_support::TempHome home;
        c.make(history_file());
        // A fatal failure while making one case's file ends the whole test, since the later checks
        // would rest on a broken setup.
        if (::testing::Test::HasFatalFailure())
            return;
        std::optional<test_support::TakenDescriptors> taken;
        if (c.descriptors_taken) {
            taken.emplace();
            ASSERT_TRUE(taken->full());
        }
        auto rows = query_history(std::nullopt);
        auto json = query_history_json(std::nullopt);
        // The descriptors are given back before the checks, so stored_history below can open the
        // file.
        taken.reset();

        // Every case is checked, so that one failing does not hide the others.
        if (!c.error) {
            EXPECT_TRUE(rows && rows->empty())
                << (rows ? std::to_string(rows->size()) : rows.error().message);
            EXPECT_TRUE(json && json->joined() == "[]") << (json ? json->joined() : json.error().message);
        } else {
            // gtest evaluates the streamed message only when the check fails, which is when rows
            // holds a value, so rows->size() is valid there.
            EXPECT_FALSE(rows) << rows->size() << " rows";
            EXPECT_FALSE(json) << json->joined();
            // The messages are compared only when both calls failed, since error() is available
            // only then. The row reader and the JSON reader must report the same text.
            if (!rows && !json) {
                EXPECT_TRUE(rows.error().message.starts_with(*c.error)) << rows.error().message;
                EXPECT_EQ(json.error().message, rows.error().message);
            }
        }
        if (c.rows_afterwards) {
            EXPECT_EQ(test_support::stored_history().size(), *c.rows_afterwards);
        }
    }
}

TEST(HistoryDb, ThreadsArrivingTogetherShareOneConnection)
{
    test_support::TempHome home;
    constexpr int threads = 8;
    constexpr int rows_each = 25;
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([] {
            for (int i = 0; i < rows_each; ++i)
                save_history_entry("row", std::nullopt, false);
        });
    }
    // Destroying each jthread joins it, so clear() waits for all 8 × 25 = 200 saves. A count of
    // 200 shows that none was lost while sharing the connection.
    writers.clear();
    EXPECT_EQ(test_support::stored_history().size(), std::size_t(threads * rows_each));
}
