#pragma once

#include "common/result.h"
#include "modules/db/history_entry.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace velmorin {

class HistoryDb;

// Reads the older history file: one JSON array whose elements are objects (or arrays of the six
// values in field order). Any bad element, a key given twice or a byte-order mark makes the whole
// text unusable. Ids are read but not kept.
Result<std::vector<HistoryEntry>> parse_history_json(std::string_view text);

// Imports `history.json` of `folder` into `db`, then moves the file aside whatever the import
// gave: to history.json.bak, or history.json.bak.1, .2 ... when that name is taken, so an
// earlier backup is never overwritten. Reports nothing.
void import_history_json(HistoryDb& db, const std::filesystem::path& folder);

} // namespace velmorin
