/*
 * Checks the usage statistics: the UTC day keys, how add_dictation adds one dictation into the
 * record, the indented written form, and the strict parser. It also checks update_stats, which
 * loads stats.json, adds one dictation stamped with the current time and writes the file back. As
 * with the settings, an unreadable file counts as empty and the first update moves it aside to
 * stats.json.corrupt. A failed write leaves the file as it was and reports on stderr.
 */
#include "modules/files/data_folders.h"
#include "modules/settings/app_stats.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace velmorin;
using velmorin::test_support::read_file;
using velmorin::test_support::run_as_normal_user;
using velmorin::test_support::take_every_kept_name;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;
namespace fs = std::filesystem;

namespace {

// Seconds in one UTC day.
constexpr std::uint64_t DAY = 86400;

// The exact text stats_json_text writes for stored_record; the reader cases are edits of this
// text.
const char* const STORED = R"({
  "total_words": 30,
  "total_duration_secs": 9,
  "sessions_count": 2,
  "start_timestamp": 1700000000,
  "total_fixes": 1,
  "daily_activity": {
    "2023-11-14": 30
  },
  "app_usage": {
    "Notepad": 30
  }
})";

AppStats stored_record()
{
    // Fields in written order: words, seconds, sessions, start time, fixes, words per day and
    // words per application.
    return AppStats{ 30, 9, 2, 1700000000, 1, { { "2023-11-14", 30 } }, { { "Notepad", 30 } } };
}

std::uint64_t unix_now()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

} // namespace

TEST(AppStats, DateKeysAreUtcCalendarDays)
{
    struct Case {
        std::uint64_t unix_seconds;
        const char* key;
    };
    // 2100 is not a leap year, so the day after its last February day is the first of March.
    // 2147472000 plus a day is 2147558400, which is past the largest 32-bit signed time, and it
    // must still give the expected key.
    const Case cases[] = {
        { 0, "1970-01-01" },
        { DAY - 1, "1970-01-01" },
        { DAY, "1970-01-02" },
        { 1741305600, "2025-03-07" },
        // 22:30 UTC is 00:30 the next day at UTC+2; it still counts for the UTC day.
        { 1741305600 + 22 * 3600 + 1800, "2025-03-07" },
        { 1709164800, "2024-02-29" },
        { 951782400, "2000-02-29" },
        { 4107456000 + DAY, "2100-03-01" },
        { 2147472000 + DAY, "2038-01-20" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(utc_date_key(c.unix_seconds), c.key) << c.unix_seconds;
}

TEST(AppStats, DictationsAddUpPerDayAndPerApplication)
{
    AppStats stats;
    const std::uint64_t monday = 1741305600;
    // The arguments are words, seconds, fixes, application and time, as the totals below show:
    // words 12+5+0+7 = 24, seconds 3+1+1+2 = 7, fixes 2+0+1+0 = 3.
    add_dictation(stats, 12, 3, 2, "Notepad", monday);
    add_dictation(stats, 5, 1, 0, "notepad", monday + 60);
    add_dictation(stats, 0, 1, 1, "Notepad", monday + DAY);
    add_dictation(stats, 7, 2, 0, " Notepad", monday + DAY + 5);

    EXPECT_EQ(stats.total_words, 24u);
    EXPECT_EQ(stats.total_duration_secs, 7u);
    EXPECT_EQ(stats.sessions_count, 4u);
    // The start stays at the first dictation's time; later dictations do not move it.
    EXPECT_EQ(stats.start_timestamp, monday);
    EXPECT_EQ(stats.total_fixes, 3u);
    // The first day gets 12+5 words and the next day gets 0+7.
    EXPECT_EQ(stats.daily_activity,
        (std::unordered_map<std::string, std::uint64_t>{ { "2025-03-07", 17 }, { "2025-03-08", 7 } }));
    // Application names are kept exactly as given, so a change of case or a leading space makes a
    // separate key.
    EXPECT_EQ(stats.app_usage,
        (std::unordered_map<std::string, std::uint64_t>{
            { "Notepad", 12 }, { "notepad", 5 }, { " Notepad", 7 } }));

    // A dictation of zero words still counts a session and creates its day and application entries
    // with the value 0.
    AppStats empty_day;
    add_dictation(empty_day, 0, 1, 0, "Unknown", monday);
    EXPECT_EQ(empty_day.sessions_count, 1u);
    EXPECT_EQ(empty_day.daily_activity.at("2025-03-07"), 0u);
    EXPECT_EQ(empty_day.app_usage.at("Unknown"), 0u);
}

TEST(AppStats, WrittenFormIsIndentedWithoutAFinalLineBreak)
{
    EXPECT_EQ(stats_json_text(stored_record()), STORED);
    // Empty maps are written as {} on the same line as their key.
    EXPECT_EQ(stats_json_text(AppStats{}),
        "{\n  \"total_words\": 0,\n  \"total_duration_secs\": 0,\n"
        "  \"sessions_count\": 0,\n  \"start_timestamp\": 0,\n"
        "  \"total_fixes\": 0,\n  \"daily_activity\": {},\n  \"app_usage\": {}\n}");
}

TEST(AppStats, ReaderAcceptsOnlyWellFormedRecords)
{
    const std::string stored = STORED;
    // Replaces only the first occurrence, working on a copy of the stored text.
    auto replace = [&](std::string_view from, std::string_view to) {
        auto text = stored;
        return text.replace(text.find(from), from.size(), to);
    };
    auto with_member = [&](std::string_view member) {
        // Inserts the member before total_words, so it comes first in the object.
        return replace("\"total_words\"", std::string(member) + ",\n  \"total_words\"");
    };
    const std::string array7 = R"([30, 9, 2, 1700000000, 1, {"2023-11-14": 30}, {"Notepad": 30}])";

    struct Case {
        const char* name;
        std::string text;
        std::optional<AppStats> expected;
    };
    AppStats big = stored_record();
    big.total_words = 18446744073709551615u;
    AppStats later = stored_record();
    later.app_usage["Notepad"] = 99;
    // Counters must be non-negative integers that fit in 64 bits, written without a fraction or an
    // exponent even when the value, like 1e3, is whole. A repeated key inside a map keeps the
    // later value, but a repeated top-level key is refused. The array form must hold exactly seven
    // values in written order.
    const Case cases[] = {
        { "as written", stored, stored_record() },
        { "compact, whitespace around", "\r\n " + stats_to_json(stored_record()).dump() + "\t\n",
            stored_record() },
        { "largest counter", replace("\"total_words\": 30", "\"total_words\": 18446744073709551615"), big },
        { "extra member of any type", with_member(R"("streak": {"a": [1, null], "a": 2})"), stored_record() },
        { "same map key twice keeps the later",
            replace("\"Notepad\": 30", "\"Notepad\": 30, \"Notepad\": 99"), later },
        { "array of seven", array7, stored_record() },
        { "missing member", replace("\"total_fixes\": 1,", ""), std::nullopt },
        { "negative counter", replace("\"total_fixes\": 1", "\"total_fixes\": -1"), std::nullopt },
        { "fraction", replace("\"total_fixes\": 1", "\"total_fixes\": 1.5"), std::nullopt },
        { "exponent", replace("\"total_fixes\": 1", "\"total_fixes\": 1e3"), std::nullopt },
        { "beyond 64 bits", replace("\"total_words\": 30", "\"total_words\": 18446744073709551616"),
            std::nullopt },
        { "counter as a string", replace("\"total_fixes\": 1", "\"total_fixes\": \"12\""), std::nullopt },
        { "counter null", replace("\"total_fixes\": 1", "\"total_fixes\": null"), std::nullopt },
        { "map value negative", replace("\"Notepad\": 30", "\"Notepad\": -30"), std::nullopt },
        { "map null",
            replace("\"daily_activity\": {\n    \"2023-11-14\": 30\n  }", "\"daily_activity\": null"),
            std::nullopt },
        { "map as an array",
            replace("\"daily_activity\": {\n    \"2023-11-14\": 30\n  }", "\"daily_activity\": []"),
            std::nullopt },
        { "top-level key twice", with_member("\"total_fixes\": 1"), std::nullopt },
        { "array of six", array7.substr(0, array7.rfind(", {")) + "]", std::nullopt },
        { "array of eight", array7.substr(0, array7.size() - 1) + ", 0]", std::nullopt },
        { "a number", "12", std::nullopt },
        { "empty text", "", std::nullopt },
        { "byte-order mark", "\xEF\xBB\xBF" + stored, std::nullopt },
        { "text after the brace", stored + "\n}", std::nullopt },
    };
    for (const auto& c : cases) {
        auto stats = parse_stats_text(c.text);
        // Success is asserted first, so the comparison never dereferences an empty expectation.
        ASSERT_EQ(stats.has_value(), c.expected.has_value()) << c.name << ": " << c.text;
        if (stats) {
            EXPECT_EQ(*stats, *c.expected) << c.name;
        }
    }
}

TEST(AppStats, FirstDictationCreatesTheFile)
{
    TempHome home;
    // With no file yet, loading gives the empty record.
    EXPECT_EQ(load_stats(), AppStats{});

    auto before = unix_now();
    update_stats(12, 3, 2, "Notepad");
    auto after = unix_now();
    auto stats = load_stats();
    EXPECT_EQ(stats.total_words, 12u);
    EXPECT_EQ(stats.total_duration_secs, 3u);
    EXPECT_EQ(stats.sessions_count, 1u);
    EXPECT_EQ(stats.total_fixes, 2u);
    // The start is stamped from the clock during the update, so it lies between the two readings.
    EXPECT_GE(stats.start_timestamp, before);
    EXPECT_LE(stats.start_timestamp, after);
    ASSERT_EQ(stats.daily_activity.size(), 1u);
    auto day = stats.daily_activity.begin()->first;
    // Either day may match, because midnight can pass between the two readings.
    EXPECT_TRUE(day == utc_date_key(before) || day == utc_date_key(after)) << day;
    EXPECT_EQ(stats.app_usage, (std::unordered_map<std::string, std::uint64_t>{ { "Notepad", 12 } }));
    // The file holds exactly the written form of the record it loads as.
    EXPECT_EQ(read_file(data_dir() / "stats.json"), stats_json_text(stats));
}

TEST(AppStats, UpdatesKeepTheStartAndReplaceAnInvalidFile)
{
    TempHome home;
    auto file = data_dir() / "stats.json";
    write_file(file, STORED);
    update_stats(4, 1, 0, "Say \"hi\" – Mikrofon ü");
    auto stats = load_stats();
    // Loading the stored record keeps its start, and the words grow from 30 to 34.
    EXPECT_EQ(stats.start_timestamp, 1700000000u);
    EXPECT_EQ(stats.total_words, 34u);
    EXPECT_EQ(stats.app_usage.at("Say \"hi\" – Mikrofon ü"), 4u);
    // The application name is written with only its quotes escaped; the dash and the umlaut stay
    // as raw bytes.
    EXPECT_NE(read_file(file).find(R"("Say \"hi\" – Mikrofon ü": 4)"), std::string::npos);

    write_file(file, std::string(STORED) + "x");
    update_stats(5, 2, 1, "Slack");
    stats = load_stats();
    // Trailing text makes the file invalid, so counting restarts from an empty record: one
    // session, 5 words and one application.
    EXPECT_EQ(stats.sessions_count, 1u);
    EXPECT_EQ(stats.total_words, 5u);
    EXPECT_EQ(stats.app_usage.size(), 1u);

    std::string zero_start = STORED;
    zero_start.replace(zero_start.find("1700000000"), 10, "0");
    write_file(file, zero_start);
    update_stats(1, 1, 0, "Slack");
    // A start of 0 is replaced by the current time, which is later than the stored 1700000000.
    EXPECT_GT(load_stats().start_timestamp, 1700000000u);
}

TEST(AppStats, UnwritableFileLeavesTheStatisticsAsTheyWere)
{
    TempHome home;
    auto file = data_dir() / "stats.json";
    // A folder in the file's place, which cannot be moved aside either.
    fs::create_directories(file / "inside");
    take_every_kept_name(file);
    testing::internal::CaptureStderr();
    update_stats(12, 3, 2, "Notepad");
    // A failed update is reported on stderr, and the dictation is not counted.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "stats: this dictation was not counted: move stats.json to stats.json.corrupt: File exists\n");
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The folder stays in place, so the statistics still load as empty.
    EXPECT_EQ(load_stats(), AppStats{});
}

TEST(AppStats, AFileThatCannotBeReadIsMovedAsideBeforeTheFirstDictationIsCounted)
{
    TempHome home;
    auto data = data_dir();
    auto file = data / "stats.json";
    // A link that leads to itself fails to read also for root.
    fs::create_symlink("stats.json", file);
    EXPECT_EQ(load_stats(), AppStats{});
    testing::internal::CaptureStderr();
    update_stats(12, 3, 2, "Notepad");
    // The second update reads the file the first one wrote, so only one message appears and the
    // sessions reach 2.
    update_stats(4, 1, 0, "Notepad");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "settings: stats.json could not be read (open stats.json: Too many levels of symbolic links); its "
        "old "
        "content is kept in stats.json.corrupt\n");
    // The moved copy is the link itself, still pointing at stats.json.
    EXPECT_EQ(fs::read_symlink(data / "stats.json.corrupt"), "stats.json");
    EXPECT_EQ(load_stats().sessions_count, 2u);
}

TEST(AppStats, AFileTheUserCannotReadIsMovedAsideNotOverwritten)
{
    TempHome home;
    auto data = data_dir();
    const auto stored = stats_json_text(
        AppStats{ 120, 60, 7, 1700000000, 3, { { "2023-11-14", 120 } }, { { "Notepad", 120 } } });
    write_file(data / "stats.json", stored);
    ::chmod((data / "stats.json").c_str(), 0200);
    std::string refusal;
    // Runs the body as an ordinary user, because root could read the 0200 file; a non-empty
    // refusal means that was not possible.
    auto run = run_as_normal_user(
        home.root(),
        [] {
            if (load_stats() != AppStats{})
                return 2;
            update_stats(1, 1, 0, "Notepad");
            return 0;
        },
        refusal);
    if (!refusal.empty())
        GTEST_SKIP() << refusal;
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors,
        "settings: stats.json could not be read (open stats.json: Permission denied); its old content is "
        "kept in stats.json.corrupt\n");
    EXPECT_EQ(read_file(data / "stats.json.corrupt"), stored);
    auto counted = parse_stats_text(read_file(data / "stats.json"));
    ASSERT_TRUE(counted) << counted.error().message;
    // The new file counts only this dictation; the 7 stored sessions stay in the kept copy and are
    // not added.
    EXPECT_EQ(counted->sessions_count, 1u);
    EXPECT_EQ(counted->total_words, 1u);
}

TEST(AppStats, TheFirstDictationOverAnUnreadableFileKeepsItsBytesBeside)
{
    TempHome home;
    auto file = data_dir() / "stats.json";
    const auto whole
        = stats_json_text(AppStats{ 500, 180, 40, 1700000000, 12, { { "2023-11-14", 500 } }, {} });
    // Cutting the written text in half makes it unparseable.
    const auto truncated = whole.substr(0, whole.size() / 2);
    write_file(file, truncated);
    testing::internal::CaptureStderr();
    update_stats(12, 3, 2, "Notepad");
    update_stats(4, 1, 0, "Notepad");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
        testing::MatchesRegex(
            "settings: stats.json could not be read \\([^\n]+\\); its old content is kept in "
            "stats.json.corrupt\n"));
    EXPECT_EQ(read_file(data_dir() / "stats.json.corrupt"), truncated);
    auto stats = parse_stats_text(read_file(file));
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->sessions_count, 2u);
    // 12+4 words over 2 sessions: the truncated record's 500 words and 40 sessions are not carried
    // over.
    EXPECT_EQ(stats->total_words, 16u);
}
