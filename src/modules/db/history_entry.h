#pragma once

#include "common/json.h"

#include <cstdint>
#include <optional>
#include <string>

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

// The page's form: {"id","timestamp","text","raw_text","is_ai_edited","is_undone"} in that
// order, "raw_text" always present (null when absent).
Json write_history_entry_json(const HistoryEntry& entry);

} // namespace velmorin
