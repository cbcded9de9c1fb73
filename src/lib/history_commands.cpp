/*
 * Adapts history store operations to page commands: each reads its argument, stops at the first
 * failing step with that step's error, and after a change succeeds emits `history-updated` with a
 * null payload.
 */
#include "lib/history_commands.h"

#include "lib/command_args.h"
#include "modules/db/history_store.h"

namespace velmorin {

namespace {

constexpr char const* HISTORY_UPDATED = "history-updated";

} // namespace

Result<JsonText> get_history(const CommandCall& call, AppHandle&)
{
    // An absent or null `limit` reaches the query as an empty optional; a negative or non-integer
    // one fails here.
    auto limit = read_optional_count(call, "limit");
    if (!limit)
        return limit.error();
    return query_history_json(*limit);
}

Result<Json> clear_history(const CommandCall&, AppHandle&)
{
    // A failure must reach the page, which otherwise shows an empty list the next load refills.
    if (auto cleared = clear_history_rows(); !cleared)
        return cleared.error();
    return Json(nullptr);
}

Result<Json> toggle_history_undo(const CommandCall& call, AppHandle& app)
{
    auto timestamp = CommandArgs(call).unsigned64("timestamp");
    if (!timestamp)
        return timestamp.error();
    auto entry = toggle_undo(*timestamp);
    if (!entry)
        return entry.error();
    // Emitted only after the toggle succeeded, so listeners reload a history that really changed.
    app.events.emit(HISTORY_UPDATED, nullptr);
    return write_history_entry_json(*entry);
}

Result<Json> delete_history_entry(const CommandCall& call, AppHandle& app)
{
    auto id = CommandArgs(call).signed64("id");
    if (!id)
        return id.error();
    if (auto deleted = delete_history_row(*id); !deleted)
        return deleted.error();
    app.events.emit(HISTORY_UPDATED, nullptr);
    return Json(nullptr);
}

} // namespace velmorin
