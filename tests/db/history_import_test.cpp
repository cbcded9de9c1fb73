/*
 * Tests for importing a JSON history file into the history database. parse_history_json turns the
 * file text into a list of entries, or refuses the whole file when any part is bad.
 * HistoryDb::open imports a history.json found beside the database and then renames that file to a
 * backup, whether or not it parsed. The helpers write the file, open the database and return its
 * rows.
 */
#include "modules/db/history_db.h"
#include "modules/db/history_import.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// The defaults match what the import gives an element that omits raw_text or the flags.
HistoryEntry entry(std::int64_t id, std::uint64_t timestamp, std::string text,
    std::optional<std::string> raw_text = std::nullopt, bool is_ai_edited = false, bool is_undone = false)
{
    return HistoryEntry{ id, timestamp, std::move(text), std::move(raw_text), is_ai_edited, is_undone };
}

// Opens history.db in a fresh folder after writing `json` as history.json beside it.
std::vector<HistoryEntry> import_and_list(const fs::path& folder, std::string_view json)
{
    test_support::write_file(folder / "history.json", json);
    auto db = HistoryDb::open(folder / "history.db");
    if (!db)
        throw std::runtime_error(db.error().message);
    // Passing std::nullopt lists every imported row; the later tests expect the highest id first.
    auto rows = (*db)->query(std::nullopt);
    if (!rows)
        throw std::runtime_error(rows.error().message);
    return std::move(*rows);
}

} // namespace

TEST(HistoryImport, ReadsObjectsAndArraysAndRefusesAnyBadElement)
{
    struct Case {
        const char* json;
        bool ok;
        std::vector<HistoryEntry> expected;
    };
    // Accepted: whitespace around the array, and elements that are objects or six-value arrays.
    // Unknown keys are ignored, raw_text may be null, and a timestamp may reach the largest
    // unsigned 64-bit value. Refused: any element lacking text, and duplicate keys, even inside an
    // ignored value. Also refused are a leading byte-order mark, trailing text, a top-level object
    // and non-integer or negative timestamps. So are a null flag, an id one past the signed 64-bit
    // maximum, a short array, a bare number element and invalid UTF-8.
    const Case cases[] = {
        { " \t\r\n[] \n", true, {} },
        { R"([{"id": 7, "timestamp": 10, "text": "a", "raw_text": "b", "is_ai_edited": true, "is_undone": true}])",
            true, { entry(7, 10, "a", "b", true, true) } },
        { R"([{"timestamp": 10, "text": "a", "raw_text": null, "extra": [1, {"x": 2}]}])", true,
            { entry(0, 10, "a") } },
        { R"([[3, 11, "c", null, false, true]])", true, { entry(3, 11, "c", std::nullopt, false, true) } },
        { R"([{"timestamp": 18446744073709551615, "text": "max"}])", true,
            { entry(0, 18446744073709551615u, "max") } },
        { R"([{"timestamp": 1, "text": "a"}, {"timestamp": 2}])", false, {} },
        { R"([{"timestamp": 1, "text": "a", "text": "b"}])", false, {} },
        { R"([{"timestamp": 1, "text": "a", "extra": {"k": 1, "k": 2}}])", false, {} },
        { "\xEF\xBB\xBF[]", false, {} },
        { "[] x", false, {} },
        { R"({"timestamp": 1, "text": "a"})", false, {} },
        { R"([{"timestamp": -1, "text": "a"}])", false, {} },
        { R"([{"timestamp": 1.5, "text": "a"}])", false, {} },
        { R"([{"timestamp": "1", "text": "a"}])", false, {} },
        { R"([{"timestamp": 1, "text": "a", "is_undone": null}])", false, {} },
        { R"([{"id": 9223372036854775808, "timestamp": 1, "text": "a"}])", false, {} },
        { R"([[3, 11, "c", null, false]])", false, {} },
        { R"([5])", false, {} },
        { "[{\"timestamp\": 1, \"text\": \"\xC3\x28\"}]", false, {} },
    };
    for (const auto& c : cases) {
        auto parsed = parse_history_json(c.json);
        // ASSERT ends the test before a refused result would be dereferenced.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(*parsed, c.expected) << c.json;
        }
    }
}

TEST(HistoryImport, ImportsInFileOrderWithNewIdsThenMovesTheFileAside)
{
    struct Case {
        const char* json;
        std::vector<std::string> newest_first;
    };
    // Equal timestamps still keep file order: "three" comes later in the file, so it gets the
    // higher id and is listed first. One bad element, or text that is not JSON, imports nothing,
    // yet the file is still moved aside.
    const Case cases[] = {
        { "[]", {} },
        { R"([{"id": 7, "timestamp": 5, "text": "seven"}, {"id": 3, "timestamp": 5, "text": "three"}])",
            { "three", "seven" } },
        { R"([{"timestamp": 1, "text": "a"}, {"timestamp": 2, "text": "b"}, {"timestamp": 3}])", {} },
        { "not json", {} },
    };
    for (const auto& c : cases) {
        test_support::TempHome home;
        auto rows = import_and_list(home.root(), c.json);
        std::vector<std::string> texts;
        for (const auto& row : rows)
            texts.push_back(row.text);
        EXPECT_EQ(texts, c.newest_first) << c.json;
        EXPECT_FALSE(fs::exists(home.root() / "history.json")) << c.json;
        // The backup keeps the file's bytes unchanged.
        EXPECT_EQ(test_support::read_file(home.root() / "history.json.bak"), c.json);
    }
}

TEST(HistoryImport, NewIdsAndDefaultsOfMissingFields)
{
    test_support::TempHome home;
    auto rows = import_and_list(home.root(),
        R"([{"id": 7, "timestamp": 5, "text": "seven"}, {"id": 3, "timestamp": 6, "text": "three"}])");
    ASSERT_EQ(rows.size(), 2u);
    // The ids 7 and 3 in the file are dropped: the rows get 1 and 2 in file order.
    EXPECT_EQ(rows[0], entry(2, 6, "three"));
    EXPECT_EQ(rows[1], entry(1, 5, "seven"));
}

TEST(HistoryImport, NeverOverwritesAnEarlierBackup)
{
    test_support::TempHome home;
    test_support::write_file(home.root() / "history.json.bak", "earlier");
    test_support::write_file(home.root() / "history.json.bak.1", "earlier still");

    auto rows = import_and_list(home.root(), R"([{"timestamp": 1, "text": "a"}])");
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(test_support::read_file(home.root() / "history.json.bak"), "earlier");
    EXPECT_EQ(test_support::read_file(home.root() / "history.json.bak.1"), "earlier still");
    // The backup takes the first free name: .bak and .bak.1 are taken, so it lands at .bak.2.
    EXPECT_EQ(
        test_support::read_file(home.root() / "history.json.bak.2"), R"([{"timestamp": 1, "text": "a"}])");

    // The file is gone, so a second opening imports nothing more.
    auto again = HistoryDb::open(home.root() / "history.db");
    ASSERT_TRUE(again);
    // Still one row: the second open found no history.json.
    EXPECT_EQ((*again)->query(std::nullopt)->size(), 1u);
}
