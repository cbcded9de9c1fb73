#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

namespace velmorin {

// The page's history commands. Events go out only after the history lock is released, so a
// window reacting with get_history never waits on it.

// `limit`: optional count. Newest first; a database that cannot be opened or read fails the
// command with the reason. Written as text while the rows are read: a long-time user's history
// is sent at every window focus.
Result<JsonText> get_history(const CommandCall& call, AppHandle& app);
// Replies null even when the deletion fails; emits nothing.
Result<Json> clear_history(const CommandCall& call, AppHandle& app);
// `timestamp`: unsigned 64-bit. Flips every row of that second; replies one of them.
Result<Json> toggle_history_undo(const CommandCall& call, AppHandle& app);
// `id`: signed 64-bit. Replies null whether or not the row existed.
Result<Json> delete_history_entry(const CommandCall& call, AppHandle& app);

} // namespace velmorin
