/*
 * Keeps the usage statistics in stats.json: a strict reader, a way to count one dictation, and a
 * writer that replaces the file whole. A table of the seven members drives both reading and JSON
 * output, so its order is the record order. update_stats reads the file through read_stored_record
 * with parse_stats_text, counts the dictation at the current Unix time and writes the result back.
 */
#include "modules/settings/app_stats.h"

#include "modules/files/atomic_file.h"
#include "modules/files/data_folders.h"
#include "modules/settings/stored_json.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace velmorin {

namespace {

using Map = std::unordered_map<std::string, std::uint64_t>;

// One member of the record: a counter or a map.
struct Field {
    std::string_view key;
    // Exactly one of these is set: read_field and stats_to_json test counter first and use map
    // otherwise.
    std::uint64_t AppStats::*counter = nullptr;
    Map AppStats::*map = nullptr;
};

// Record order: an array in stats.json must give the seven values in this order, and object
// members are checked and written in it.
const std::array<Field, 7> FIELDS = { {
    { "total_words", &AppStats::total_words },
    { "total_duration_secs", &AppStats::total_duration_secs },
    { "sessions_count", &AppStats::sessions_count },
    { "start_timestamp", &AppStats::start_timestamp },
    { "total_fixes", &AppStats::total_fixes },
    { "daily_activity", nullptr, &AppStats::daily_activity },
    { "app_usage", nullptr, &AppStats::app_usage },
} };

// An integer from 0 to 2^64-1 written without fraction or exponent: the parser keeps
// exactly those as unsigned numbers.
Result<std::uint64_t> read_counter(const nlohmann::json& value)
{
    // A negative number, a fraction such as 5.0 or a string such as "5" is refused with its type
    // name, e.g. "a counter is number" for -1.
    if (!value.is_number_unsigned())
        return Error{ std::string("a counter is ") + value.type_name() };
    return value.get<std::uint64_t>();
}

// Writes one member through its member pointer. A map must be an object whose values are all
// counters; entries are written one at a time, so the first bad value returns its error with the
// map only partly filled.
Result<void> read_field(const Field& field, AppStats& stats, const nlohmann::json& value)
{
    if (field.counter) {
        auto counter = read_counter(value);
        if (!counter)
            return counter.error();
        stats.*field.counter = *counter;
        return {};
    }
    // The error names the member, e.g. "`daily_activity` is array".
    if (!value.is_object()) {
        // Appended in order: GCC 12 at -O3 warns falsely (-Wrestrict) on "..." + std::string.
        std::string message = "`";
        message.append(field.key).append("` is ").append(value.type_name());
        return Error{ std::move(message) };
    }
    Map& map = stats.*field.map;
    for (auto member = value.begin(); member != value.end(); ++member) {
        auto counter = read_counter(member.value());
        if (!counter)
            return counter.error();
        map[member.key()] = *counter;
    }
    return {};
}

// An array is read by position and must have exactly seven elements. An object must hold every
// known key, checked in table order, so the first failing member in that order is the one
// reported; other keys are ignored.
Result<AppStats> read_stats_value(const nlohmann::json& value, const std::vector<std::string>& repeated_keys)
{
    AppStats stats;
    if (value.is_array()) {
        if (value.size() != FIELDS.size())
            return Error{ "an array of " + std::to_string(value.size()) + " elements" };
        for (std::size_t index = 0; index < FIELDS.size(); ++index) {
            if (auto read = read_field(FIELDS[index], stats, value[index]); !read)
                return read.error();
        }
        return stats;
    }
    if (!value.is_object())
        return Error{ std::string("the record is ") + value.type_name() };
    for (const auto& field : FIELDS) {
        // A known key given twice fails even when both values are valid, because the parsed object
        // kept only one of them; unknown keys may repeat.
        if (std::find(repeated_keys.begin(), repeated_keys.end(), field.key) != repeated_keys.end())
            return Error{ "duplicate field `" + std::string(field.key) + "`" };
        auto member = value.find(field.key);
        if (member == value.end())
            return Error{ "missing field `" + std::string(field.key) + "`" };
        if (auto read = read_field(field, stats, *member); !read)
            return read.error();
    }
    return stats;
}

// Whole seconds since the Unix epoch from the system clock; a clock set before 1970 gives 0 rather
// than a wrapped unsigned value.
std::uint64_t unix_now()
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace

std::filesystem::path stats_path()
{
    return data_dir() / "stats.json";
}

Result<AppStats> parse_stats_text(std::string_view text)
{
    auto parsed = parse_stored_json(text);
    if (!parsed)
        return parsed.error();
    return read_stats_value(parsed->value, parsed->repeated_keys);
}

AppStats load_stats()
{
    return read_stored_record(stats_path(), parse_stats_text).record;
}

Json stats_to_json(const AppStats& stats)
{
    Json object = Json::object();
    for (const auto& field : FIELDS) {
        if (field.counter) {
            object[std::string(field.key)] = stats.*field.counter;
            continue;
        }
        // The keys are unique already; built in one go, the members skip a lookup each.
        const Map& map = stats.*field.map;
        object[std::string(field.key)] = Json::object_t(map.begin(), map.end());
    }
    return object;
}

// Indent of 2, and ensure_ascii is false so non-ASCII names stay as UTF-8 bytes instead of escape
// sequences.
std::string stats_json_text(const AppStats& stats)
{
    // An application name is not guaranteed to be UTF-8; stray bytes are replaced, not thrown on.
    return stats_to_json(stats).dump(2, ' ', false, Json::error_handler_t::replace);
}

// Whole days since the epoch, as sys_days counts them from 1970-01-01, become a civil date; e.g.
// 1741305600 / 86400 = 20154 days gives "2025-03-07", and any time within that UTC day gives the
// same key.
std::string utc_date_key(std::uint64_t unix_seconds)
{
    using namespace std::chrono;
    year_month_day date{ sys_days{ days{ static_cast<days::rep>(unix_seconds / 86400) } } };
    char key[32];
    std::snprintf(key, sizeof key, "%04d-%02u-%02u", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return key;
}

void add_dictation(AppStats& stats, std::uint64_t words, std::uint64_t duration_secs, std::uint64_t fixes,
    std::string_view app_name, std::uint64_t now)
{
    if (stats.start_timestamp == 0)
        stats.start_timestamp = now;
    stats.total_words += words;
    stats.total_duration_secs += duration_secs;
    stats.sessions_count += 1;
    stats.total_fixes += fixes;
    // A dictation of zero words still adds a session and creates a 0 entry for its day and
    // application.
    stats.daily_activity[utc_date_key(now)] += words;
    stats.app_usage[std::string(app_name)] += words;
}

void update_stats(
    std::uint64_t words, std::uint64_t duration_secs, std::uint64_t fixes, std::string_view app_name)
{
    auto file = stats_path();
    // The record counted is the one just read from disk, or the empty one if it did not read, so
    // the file stays the only copy; stored.unreadable is passed on so that replace_stored_file can
    // keep that file before overwriting it.
    auto stored = read_stored_record(file, parse_stats_text);
    add_dictation(stored.record, words, duration_secs, fixes, app_name, unix_now());
    // The dictation itself has succeeded and its caller goes on; the loss is only logged.
    auto written = replace_stored_file(file, stored.unreadable, stats_json_text(stored.record));
    if (!written)
        std::fprintf(stderr, "stats: this dictation was not counted: %s\n", written.error().message.c_str());
}

} // namespace velmorin
