/*
 * Holds the process's single HistoryDb and offers the rest of the program plain functions over it.
 * Each call goes through history_db. That function returns the cached shared connection, or
 * reopens the database when the data folder's path has changed or the file has disappeared. The
 * read functions put a common prefix on read failures. Saving a dictation only logs its failure.
 */
#include "modules/db/history_store.h"

#include "modules/files/data_folders.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

// The shared_ptr lets a caller keep using a connection after the slot has replaced it.
struct HistoryDbSlot {
    std::mutex mutex;
    std::shared_ptr<HistoryDb> db;
};

// HISTORY_DB, the one connection of the process. Never destroyed: a transcription thread may
// still be saving a row while the process exits.
HistoryDbSlot& history_db_slot()
{
    static HistoryDbSlot& slot = *new HistoryDbSlot;
    return slot;
}

// A reopen is needed when the data folder now points elsewhere or history.db has been deleted. An
// error checking the file counts as missing.
bool still_current(const HistoryDb& db, const fs::path& path)
{
    std::error_code error;
    return db.path() == path && fs::exists(path, error);
}

Error unreadable_history(const Error& reason)
{
    return Error{ "Could not read the history: " + reason.message };
}

} // namespace

Result<std::shared_ptr<HistoryDb>> history_db()
{
    auto path = data_dir() / "history.db";
    auto& slot = history_db_slot();
    std::lock_guard guard(slot.mutex);
    if (slot.db && still_current(*slot.db, path))
        return slot.db;
    // The old connection is dropped before opening, so a failed open leaves the slot empty and the
    // next call tries again.
    slot.db.reset();
    auto opened = HistoryDb::open(path);
    if (!opened) {
        // Not fatal: history stays unavailable until a later use manages to open it.
        Error error{ "Failed to initialize SQLite database for Velmorin: " + opened.error().message };
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return error;
    }
    slot.db = std::move(*opened);
    return slot.db;
}

// Times before the epoch clamp to 0. duration_cast truncates, so 1.9 s gives 1.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time)
{
    auto since_epoch = time.time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

void save_history_entry(std::string text, std::optional<std::string> raw_text, bool is_ai_edited)
{
    // The dictation goes on without its row either way; the reason is only logged.
    auto report = [](const Error& error) {
        std::fprintf(stderr, "history: this dictation was not saved: %s\n", error.message.c_str());
    };
    auto db = history_db();
    if (!db)
        return report(db.error());
    HistoryEntry entry;
    // The id stays 0, and insert ignores it.
    entry.timestamp = unix_seconds(std::chrono::system_clock::now());
    entry.text = std::move(text);
    entry.raw_text = std::move(raw_text);
    entry.is_ai_edited = is_ai_edited;
    if (auto inserted = (*db)->insert(entry); !inserted)
        report(inserted.error());
}

Result<std::vector<HistoryEntry>> query_history(std::optional<std::uint64_t> limit)
{
    auto db = history_db();
    if (!db)
        return db.error();
    auto entries = (*db)->query(limit);
    if (!entries)
        return unreadable_history(entries.error());
    return std::move(*entries);
}

Result<JsonText> query_history_json(std::optional<std::uint64_t> limit)
{
    auto db = history_db();
    if (!db)
        return db.error();
    // Rows are written straight into the text while each view is still valid. first puts a comma
    // before every row after the first, giving [r1,r2].
    JsonText json;
    json.tail() += '[';
    bool first = true;
    auto read = (*db)->for_each_row(limit, [&](const HistoryRowView& row) {
        std::string& out = json.tail();
        if (!first)
            out += ',';
        first = false;
        append_history_entry_json(out, row);
    });
    // On failure, the partly built text is dropped.
    if (!read)
        return unreadable_history(read.error());
    json.tail() += ']';
    return json;
}

// Errors from the database come back as they are, without the read prefix.
Result<HistoryEntry> toggle_undo(std::uint64_t timestamp)
{
    auto db = history_db();
    if (!db)
        return db.error();
    return (*db)->toggle_undo(timestamp);
}

Result<void> delete_history_row(std::int64_t id)
{
    auto db = history_db();
    if (!db)
        return db.error();
    return (*db)->delete_entry(id);
}

Result<void> clear_history_rows()
{
    auto db = history_db();
    if (!db)
        return db.error();
    return (*db)->clear();
}

} // namespace velmorin
