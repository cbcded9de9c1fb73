#pragma once

#include "common/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// One dictation in the history, as stored in the `history` table of history.db.
struct HistoryEntry {
    std::int64_t id = 0;
    // Unix time in whole seconds, UTC.
    std::uint64_t timestamp = 0;
    std::string text;
    // The text before the AI rewrite; absent when no rewrite was attempted.
    std::optional<std::string> raw_text;
    bool is_ai_edited = false;
    bool is_undone = false;

    bool operator==(const HistoryEntry&) const = default;
};

// One row as the database hands it out: the texts point into the row being read and stay
// valid only until the next row.
struct HistoryRowView {
    std::int64_t id = 0;
    std::uint64_t timestamp = 0;
    std::string_view text;
    std::optional<std::string_view> raw_text;
    bool is_ai_edited = false;
    bool is_undone = false;

    HistoryEntry to_entry() const;
};

// The page's form: {"id","timestamp","text","raw_text","is_ai_edited","is_undone"} in that
// order, "raw_text" always present (null when absent).
Json write_history_entry_json(const HistoryEntry& entry);
// The same form written straight onto JSON text, for replies of many rows. The texts must be
// valid UTF-8.
void append_history_entry_json(std::string& out, const HistoryRowView& row);

} // namespace velmorin
