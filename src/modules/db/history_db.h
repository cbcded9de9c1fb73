#pragma once

#include "common/result.h"
#include "modules/db/history_entry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

struct sqlite3;

namespace velmorin {

// The text every history operation gives once an earlier one failed while holding the lock.
inline constexpr char const* POISONED_LOCK_TEXT = "poisoned lock: another task failed inside";

// One SQLite connection to history.db, serialised by one mutex. Each operation holds the
// mutex for its own statements only; callers emit events after it returns.
class HistoryDb {
public:
    // Opens or creates the database, applies the connection settings and the schema, then
    // imports an older history.json from the same folder. Only the first three can fail.
    static Result<std::unique_ptr<HistoryDb>> open(const std::filesystem::path& path);

    ~HistoryDb();
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Stores one row; the entry's id is ignored, the database gives a new one.
    Result<void> insert(const HistoryEntry& entry);
    // One deferred transaction: entries whose insert fails are skipped; a failed commit
    // rolls everything back. Returns how many rows were stored.
    Result<std::size_t> import_entries(std::span<const HistoryEntry> entries);
    // Newest first; rows of the same second newest id first. Unreadable rows are left out; a
    // statement that fails part way fails the whole read.
    Result<std::vector<HistoryEntry>> query(std::optional<std::uint64_t> limit);
    // The same rows in the same order, handed to `visit` one by one without being copied.
    // `visit` runs under the lock: it must not call back into the database.
    Result<void> for_each_row(
        std::optional<std::uint64_t> limit, const std::function<void(const HistoryRowView&)>& visit);
    // Flips `is_undone` of every row of that second and reads one of them back.
    Result<HistoryEntry> toggle_undo(std::uint64_t timestamp);
    // Succeeds whether or not such a row existed.
    Result<void> delete_entry(std::int64_t id);
    Result<void> clear();

private:
    struct CloseConnection {
        void operator()(sqlite3* connection) const;
    };
    using Connection = std::unique_ptr<sqlite3, CloseConnection>;

    HistoryDb(Connection connection, std::filesystem::path path);

    // Runs `work` under the mutex. An exception escaping it marks the connection broken, and
    // every later operation fails with POISONED_LOCK_TEXT without touching the database.
    template <typename Work> auto locked(Work&& work) -> decltype(work());

    Connection m_connection;
    std::filesystem::path m_path;
    std::mutex m_mutex;
    bool m_broken = false;
};

} // namespace velmorin
