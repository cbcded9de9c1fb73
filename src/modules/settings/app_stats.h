#pragma once

#include "common/json.h"
#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmorin {

// Running usage statistics, kept in stats.json. The maps have no order of their own.
struct AppStats {
    std::uint64_t total_words = 0;
    std::uint64_t total_duration_secs = 0;
    std::uint64_t sessions_count = 0;
    // Unix seconds of the first dictation counted; 0 until then.
    std::uint64_t start_timestamp = 0;
    std::uint64_t total_fixes = 0;
    // Words per UTC day ("2025-03-07").
    std::unordered_map<std::string, std::uint64_t> daily_activity;
    // Words per application name, byte for byte as the pipeline read it.
    std::unordered_map<std::string, std::uint64_t> app_usage;

    bool operator==(const AppStats&) const = default;
};

// stats.json in the data folder.
std::filesystem::path stats_path();

// Reads stats.json afresh; a missing or invalid file yields the empty record. Never fails.
AppStats load_stats();

// The strict reader: all seven members (or an array of exactly seven), counters as
// non-negative integers, maps as objects; a repeated top-level key or a byte-order mark fails.
Result<AppStats> parse_stats_text(std::string_view text);

// The record in member order; maps in their own iteration order.
Json stats_to_json(const AppStats& stats);
// The stored form: indented by two spaces, no line break at the end.
std::string stats_json_text(const AppStats& stats);

// "YYYY-MM-DD" of the UTC day holding that Unix time.
std::string utc_date_key(std::uint64_t unix_seconds);

// Counts one dictation into the record, as of `now` (Unix seconds).
void add_dictation(AppStats& stats, std::uint64_t words, std::uint64_t duration_secs, std::uint64_t fixes,
    std::string_view app_name, std::uint64_t now);

// Adds one dictation to stats.json (read, count, rewrite whole). A file there that did not read
// is kept beside it first (keep_unreadable_file); one that cannot be kept is left as it is. Either
// failure loses that dictation's statistics; it is written to standard error, not returned.
void update_stats(
    std::uint64_t words, std::uint64_t duration_secs, std::uint64_t fixes, std::string_view app_name);

} // namespace velmorin
