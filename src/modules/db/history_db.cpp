#include "modules/db/history_db.h"

#include "modules/db/history_import.h"
#include "modules/files/data_folders.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sqlite3.h>
#include <string>
#include <unicode/ustring.h>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

// The columns every query reads, in the order map_history_row expects.
constexpr char const* COLUMNS = "id, timestamp, text, raw_text, is_ai_edited, is_undone";

// Runs on every open. WAL lets readers work beside a writer. NORMAL sync in WAL mode does fewer
// fsyncs, at the cost of recent commits on power loss. A negative cache_size is counted in KiB, so
// this gives about 2 MB of page cache.
constexpr char const* CONNECTION_SETTINGS = "PRAGMA journal_mode = WAL;"
                                            "PRAGMA synchronous = NORMAL;"
                                            "PRAGMA foreign_keys = ON;"
                                            "PRAGMA temp_store = MEMORY;"
                                            "PRAGMA cache_size = -2000;";

// IF NOT EXISTS lets the schema run on every open without touching an existing table or its rows.
// AUTOINCREMENT keeps SQLite from reusing the id of a deleted row. The descending timestamp index
// serves the newest-first reads.
constexpr char const* SCHEMA = "CREATE TABLE IF NOT EXISTS history ("
                               "id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               "timestamp INTEGER NOT NULL,"
                               "text TEXT NOT NULL,"
                               "raw_text TEXT,"
                               "is_ai_edited INTEGER NOT NULL DEFAULT 0,"
                               "is_undone INTEGER NOT NULL DEFAULT 0"
                               ");"
                               "CREATE INDEX IF NOT EXISTS idx_history_timestamp ON history(timestamp DESC);";

// Parameters ?1 to ?5 are bound by bind_and_insert in this order; the id is left for SQLite to
// assign.
constexpr char const* INSERT_ROW
    = "INSERT INTO history (timestamp, text, raw_text, is_ai_edited, is_undone)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5)";

// Deleter that finalises a prepared statement on every return path, early error returns included.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Gives the connection's most recent error message, so it is only meaningful right after a failed
// call on that connection.
Error sqlite_error(sqlite3* connection)
{
    return Error{ sqlite3_errmsg(connection) };
}

// Passing the byte length spares SQLite a search for the terminator, and only the first statement
// in sql is compiled. On failure raw may be null, and sqlite3_finalize on null does nothing.
Result<Statement> prepare(sqlite3* connection, const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(raw);
        return sqlite_error(connection);
    }
    return Statement(raw);
}

// sqlite3_exec runs every statement in the text in turn, which is why it is used for the
// multi-statement settings and schema. SQLite's own message is preferred and freed with
// sqlite3_free; without one, the connection's message is used.
Result<void> execute(sqlite3* connection, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(connection, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Error error{ message ? message : sqlite3_errmsg(connection) };
        sqlite3_free(message);
        return error;
    }
    return {};
}

// Runs a statement that returns no rows.
Result<void> run(sqlite3* connection, sqlite3_stmt* statement)
{
    // Only the first step runs. SQLITE_ROW counts as success too, so a statement that happens to
    // yield a row is not treated as a failure.
    int code = sqlite3_step(statement);
    if (code != SQLITE_DONE && code != SQLITE_ROW)
        return sqlite_error(connection);
    return {};
}

// Checks eight bytes at a time, because a word with any high bit set holds a non-ASCII byte.
// memcpy reads the word without an unaligned or aliasing-breaking load. The tail under eight bytes
// is checked byte by byte; a 13-byte text is one word plus five single bytes.
bool is_ascii(std::string_view text)
{
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & HIGH_BITS)
            return false;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text)
{
    // Most dictations are ASCII, which is UTF-8 as it stands; only the rest goes through ICU.
    if (is_ascii(text))
        return true;
    // With a null destination and zero capacity, ICU only measures the text; a valid non-empty
    // text then reports a buffer overflow. So only the two listed codes count as invalid.
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_ARGUMENT_ERROR;
}

// Falls back to the column's index as text when SQLite gives no name.
std::string column_name(sqlite3_stmt* row, int index)
{
    const char* name = sqlite3_column_name(row, index);
    return name ? name : std::to_string(index);
}

// Produces messages such as: column `text` is not text.
Error unreadable_column(sqlite3_stmt* row, int index, std::string_view why)
{
    return Error{ "column `" + column_name(row, index) + "` " + std::string(why) };
}

// The stored type must be INTEGER. A real or text value is refused, not converted the way
// sqlite3_column_int64 would convert it.
Result<std::int64_t> read_integer(sqlite3_stmt* row, int index)
{
    if (sqlite3_column_type(row, index) != SQLITE_INTEGER)
        return unreadable_column(row, index, "is not an integer");
    return static_cast<std::int64_t>(sqlite3_column_int64(row, index));
}

// Only values within int range are accepted, and any nonzero one reads as true. So 2 reads as
// true, while 2^40 is an error.
Result<bool> read_flag(sqlite3_stmt* row, int index)
{
    auto value = read_integer(row, index);
    if (!value)
        return value.error();
    if (*value < INT_MIN || *value > INT_MAX)
        return unreadable_column(row, index, "is out of range");
    return *value != 0;
}

// The view points into the row and is valid until the next step.
Result<std::optional<std::string_view>> read_optional_text(sqlite3_stmt* row, int index)
{
    // The type is checked before the text is fetched, because sqlite3_column_text would turn a
    // number or blob into text.
    int type = sqlite3_column_type(row, index);
    if (type == SQLITE_NULL)
        return std::optional<std::string_view>{};
    if (type != SQLITE_TEXT)
        return unreadable_column(row, index, "is not text");
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
    // An empty TEXT may come back as a null pointer, and the empty literal keeps the view valid.
    // The length comes from sqlite3_column_bytes, so zero bytes inside the text are kept.
    std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(row, index)));
    if (!is_valid_utf8(text))
        return unreadable_column(row, index, "holds invalid UTF-8");
    return std::optional<std::string_view>{ text };
}

// Reads the columns in COLUMNS order and stops at the first bad one. text must be non-null, while
// raw_text may be null.
Result<HistoryRowView> map_history_row(sqlite3_stmt* row)
{
    HistoryRowView entry;
    auto id = read_integer(row, 0);
    if (!id)
        return id.error();
    entry.id = *id;
    auto timestamp = read_integer(row, 1);
    if (!timestamp)
        return timestamp.error();
    // bind_and_insert stores the unsigned timestamp cast to int64, and this cast turns it back. A
    // value above INT64_MAX therefore round-trips through the same bit pattern.
    entry.timestamp = static_cast<std::uint64_t>(*timestamp);
    // NULL is refused here because read_optional_text would accept it as an absent value.
    if (sqlite3_column_type(row, 2) == SQLITE_NULL)
        return unreadable_column(row, 2, "is not text");
    auto text = read_optional_text(row, 2);
    if (!text)
        return text.error();
    entry.text = **text;
    auto raw_text = read_optional_text(row, 3);
    if (!raw_text)
        return raw_text.error();
    entry.raw_text = *raw_text;
    auto is_ai_edited = read_flag(row, 4);
    if (!is_ai_edited)
        return is_ai_edited.error();
    entry.is_ai_edited = *is_ai_edited;
    auto is_undone = read_flag(row, 5);
    if (!is_undone)
        return is_undone.error();
    entry.is_undone = *is_undone;
    return entry;
}

// Resetting and clearing first lets a statement reused across a batch start with no old bindings.
// SQLITE_STATIC stops SQLite from copying the texts, so the entry must outlive the step; run steps
// before this returns.
Result<void> bind_and_insert(sqlite3* connection, sqlite3_stmt* statement, const HistoryEntry& entry)
{
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(entry.timestamp));
    sqlite3_bind_text(statement, 2, entry.text.data(), static_cast<int>(entry.text.size()), SQLITE_STATIC);
    if (entry.raw_text)
        sqlite3_bind_text(
            statement, 3, entry.raw_text->data(), static_cast<int>(entry.raw_text->size()), SQLITE_STATIC);
    else
        sqlite3_bind_null(statement, 3);
    sqlite3_bind_int(statement, 4, entry.is_ai_edited ? 1 : 0);
    sqlite3_bind_int(statement, 5, entry.is_undone ? 1 : 0);
    return run(connection, statement);
}

} // namespace

// close_v2 puts off the close until any statements still open are finalised, instead of failing.
void HistoryDb::CloseConnection::operator()(sqlite3* connection) const
{
    sqlite3_close_v2(connection);
}

HistoryDb::HistoryDb(Connection connection, fs::path path)
    : m_connection(std::move(connection))
    , m_path(std::move(path))
{
}

HistoryDb::~HistoryDb() = default;

Result<std::unique_ptr<HistoryDb>> HistoryDb::open(const fs::path& path)
{
    sqlite3* raw = nullptr;
    // SQLITE_OPEN_URI lets a path starting with file: be read as a URI. NOMUTEX drops SQLite's own
    // per-connection locking; the operations are serialised by m_mutex instead.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // SQLite gives the -wal and -shm files the database file's mode, so that one is set first.
    if (auto name = path.string(); name != ":memory:" && !name.starts_with("file:"))
        make_private_file(path);
    int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // The handle is wrapped before the code is checked because sqlite3_open_v2 can return a handle
    // even on failure, and that handle must still be closed.
    Connection connection(raw);
    if (code != SQLITE_OK)
        return raw ? sqlite_error(raw) : Error{ sqlite3_errstr(code) };
    sqlite3_extended_result_codes(raw, 1);
    // Extended codes give finer errors. The busy timeout makes a locked database retry for up to 5
    // s instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
    if (auto settings = execute(raw, CONNECTION_SETTINGS); !settings)
        return settings.error();
    if (auto schema = execute(raw, SCHEMA); !schema)
        return schema.error();

    // Uses new rather than make_unique because the constructor is private.
    std::unique_ptr<HistoryDb> db(new HistoryDb(std::move(connection), path));
    // The import's result is not checked, so open succeeds whatever the import does.
    import_history_json(*db, path.parent_path());
    return db;
}

// The early Error return relies on each Result type used here being constructible from Error. Only
// an escaping exception marks the object broken; a returned Error leaves it usable.
template <typename Work> auto HistoryDb::locked(Work&& work) -> decltype(work())
{
    std::lock_guard guard(m_mutex);
    if (m_broken)
        return Error{ POISONED_LOCK_TEXT };
    try {
        return work();
    } catch (...) {
        m_broken = true;
        throw;
    }
}

Result<void> HistoryDb::insert(const HistoryEntry& entry)
{
    return locked([&]() -> Result<void> {
        auto statement = prepare(m_connection.get(), INSERT_ROW);
        if (!statement)
            return statement.error();
        return bind_and_insert(m_connection.get(), statement->get(), entry);
    });
}

Result<std::size_t> HistoryDb::import_entries(std::span<const HistoryEntry> entries)
{
    return locked([&]() -> Result<std::size_t> {
        sqlite3* connection = m_connection.get();
        // DEFERRED takes no lock until the first insert. One transaction makes the whole batch a
        // single commit instead of one per row.
        if (auto begin = execute(connection, "BEGIN DEFERRED"); !begin)
            return begin.error();
        auto statement = prepare(connection, INSERT_ROW);
        if (!statement) {
            (void)execute(connection, "ROLLBACK");
            return statement.error();
        }
        std::size_t stored = 0;
        // A row whose insert fails is skipped and not counted, so 10 entries with 2 failing return
        // 8.
        for (const auto& entry : entries) {
            if (bind_and_insert(connection, statement->get(), entry))
                ++stored;
        }
        // unique_ptr::reset finalises the prepared insert here, so no statement is open on the
        // connection when COMMIT runs.
        statement->reset();
        if (auto commit = execute(connection, "COMMIT"); !commit) {
            (void)execute(connection, "ROLLBACK");
            return commit.error();
        }
        return stored;
    });
}

Result<void> HistoryDb::for_each_row(
    std::optional<std::uint64_t> limit, const std::function<void(const HistoryRowView&)>& visit)
{
    return locked([&]() -> Result<void> {
        // Ties on timestamp are broken by id, so rows (t=5, id=3) and (t=5, id=7) come out 7
        // first, then 3.
        std::string sql = std::string("SELECT ") + COLUMNS + " FROM history ORDER BY timestamp DESC, id DESC";
        // SQLite reads LIMIT as a signed 64-bit number; a larger count means every row.
        if (limit && *limit <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            sql += " LIMIT " + std::to_string(*limit);
        auto statement = prepare(m_connection.get(), sql);
        if (!statement)
            return statement.error();
        int code;
        while ((code = sqlite3_step(statement->get())) == SQLITE_ROW) {
            // A row that map_history_row rejects is skipped without a report, and the loop goes on
            // to the next row.
            if (auto row = map_history_row(statement->get()))
                visit(*row);
        }
        // A step that fails (a damaged page, an I/O error) ends the loop like the last row
        // does; only SQLITE_DONE means every row was seen.
        if (code != SQLITE_DONE)
            return sqlite_error(m_connection.get());
        return {};
    });
}

Result<std::vector<HistoryEntry>> HistoryDb::query(std::optional<std::uint64_t> limit)
{
    std::vector<HistoryEntry> entries;
    // to_entry copies the viewed texts, which would dangle after the next step.
    auto read = for_each_row(limit, [&](const HistoryRowView& row) { entries.push_back(row.to_entry()); });
    if (!read)
        return read.error();
    return entries;
}

Result<HistoryEntry> HistoryDb::toggle_undo(std::uint64_t timestamp)
{
    return locked([&]() -> Result<HistoryEntry> {
        sqlite3* connection = m_connection.get();
        auto update
            = prepare(connection, "UPDATE history SET is_undone = 1 - is_undone WHERE timestamp = ?1");
        if (!update)
            return update.error();
        sqlite3_bind_int64(update->get(), 1, static_cast<sqlite3_int64>(timestamp));
        if (auto done = run(connection, update->get()); !done)
            return done.error();

        // LIMIT 1 without ORDER BY leaves it to SQLite which row of that second is read back.
        auto select = prepare(
            connection, std::string("SELECT ") + COLUMNS + " FROM history WHERE timestamp = ?1 LIMIT 1");
        if (!select)
            return select.error();
        sqlite3_bind_int64(select->get(), 1, static_cast<sqlite3_int64>(timestamp));
        int code = sqlite3_step(select->get());
        // A timestamp with no rows updates nothing, and then ends here with an error.
        if (code == SQLITE_DONE)
            return Error{ "Query returned no rows" };
        if (code != SQLITE_ROW)
            return sqlite_error(connection);
        auto row = map_history_row(select->get());
        if (!row)
            return row.error();
        return row->to_entry();
    });
}

Result<void> HistoryDb::delete_entry(std::int64_t id)
{
    return locked([&]() -> Result<void> {
        // A missing id deletes nothing, and run still sees SQLITE_DONE.
        auto statement = prepare(m_connection.get(), "DELETE FROM history WHERE id = ?1");
        if (!statement)
            return statement.error();
        sqlite3_bind_int64(statement->get(), 1, id);
        return run(m_connection.get(), statement->get());
    });
}

Result<void> HistoryDb::clear()
{
    // Deletes every row but keeps the AUTOINCREMENT counter, so new ids continue from the old
    // maximum.
    return locked([&]() -> Result<void> { return execute(m_connection.get(), "DELETE FROM history"); });
}

} // namespace velmorin
