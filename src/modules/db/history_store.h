#pragma once

#include "common/json_text.h"
#include "common/result.h"
#include "modules/db/history_db.h"
#include "modules/db/history_entry.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmorin {

// HISTORY_DB, the process-wide connection to history.db in the data folder. Opened on first
// use (threads arriving together wait for one opening). A failed opening is logged and
// reported to that use only; the next use tries again. A data folder that moved, or a
// history.db that vanished, is opened afresh.
Result<std::shared_ptr<HistoryDb>> history_db();

// Stores one dictation with the current time; never fails towards the caller. A row that could
// not be stored is written to standard error with the reason.
void save_history_entry(std::string text, std::optional<std::string> raw_text, bool is_ai_edited);

// Newest first. A limit of 2^63 or more means every row. A database that cannot be opened or
// read is an error, never an empty list: the page would show it as a history with nothing in it.
Result<std::vector<HistoryEntry>> query_history(std::optional<std::uint64_t> limit);
// The same rows as the page's JSON array, written while they are read; fails as query_history.
Result<JsonText> query_history_json(std::optional<std::uint64_t> limit);
Result<HistoryEntry> toggle_undo(std::uint64_t timestamp);
Result<void> delete_history_row(std::int64_t id);
Result<void> clear_history_rows();

// Unix time in whole seconds, UTC; 0 for a clock set before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

} // namespace velmorin
