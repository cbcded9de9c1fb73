/*
 * Moves the older JSON history into the database. The file is read whole, parsed strictly with
 * duplicate keys refused, converted element by element into entries, and imported as one batch.
 * Parsing is all-or-nothing: one bad element discards the whole file. Whether the read, the parse
 * or the import succeeds or not, the file is then renamed to a backup name that never replaces an
 * existing file.
 */
#include "modules/db/history_import.h"

#include "common/json.h"
#include "common/strict_json.h"
#include "modules/db/history_db.h"
#include "modules/files/data_folders.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;
using json = velmorin::Json;

namespace velmorin {

namespace {

// move_aside tries history.json.bak, then history.json.bak.1 up to history.json.bak.999, which is
// a thousand names in all.
constexpr std::size_t MAX_BACKUP_SUFFIX = 1000;

Error bad_entry(std::size_t index, std::string_view why)
{
    return Error{ "history.json entry " + std::to_string(index) + ": " + std::string(why) };
}

// A JSON integer may come back as unsigned; one above INT64_MAX, such as 9223372036854775808, is
// refused as an id.
bool is_signed64(const json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>()
            <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

// Negative integers are refused.
bool is_unsigned64(const json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Fills one field from its JSON value; false when the value has the wrong type.
bool read_field(std::string_view key, const json& value, HistoryEntry& entry)
{
    if (key == "id") {
        if (!is_signed64(value))
            return false;
        entry.id = value.get<std::int64_t>();
    } else if (key == "timestamp") {
        if (!is_unsigned64(value))
            return false;
        entry.timestamp = value.get<std::uint64_t>();
    } else if (key == "text") {
        if (!value.is_string())
            return false;
        entry.text = value.get<std::string>();
    } else if (key == "raw_text") {
        if (value.is_null())
            entry.raw_text.reset();
        else if (value.is_string())
            entry.raw_text = value.get<std::string>();
        else
            return false;
    } else if (key == "is_ai_edited" || key == "is_undone") {
        if (!value.is_boolean())
            return false;
        (key == "is_undone" ? entry.is_undone : entry.is_ai_edited) = value.get<bool>();
    }
    // An unknown key also reaches this point and returns true, so extra fields are ignored, not
    // refused.
    return true;
}

constexpr std::string_view FIELDS[] = { "id", "timestamp", "text", "raw_text", "is_ai_edited", "is_undone" };

// An array must hold exactly six values, read by position in FIELDS order. An object is read key
// by key; only timestamp and text are required, and the other fields keep the HistoryEntry
// defaults.
Result<HistoryEntry> read_entry(std::size_t index, const json& element)
{
    HistoryEntry entry;
    if (element.is_array()) {
        if (element.size() != std::size(FIELDS))
            return bad_entry(index, "expected six values");
        for (std::size_t i = 0; i < std::size(FIELDS); ++i) {
            if (!read_field(FIELDS[i], element[i], entry))
                return bad_entry(index, "wrong type for " + std::string(FIELDS[i]));
        }
        return entry;
    }
    if (!element.is_object())
        return bad_entry(index, "not an object");
    for (const auto& [key, value] : element.items()) {
        if (!read_field(key, value, entry))
            return bad_entry(index, "wrong type for " + key);
    }
    // Checked after the loop, so a wrong type on any key is reported before a missing key.
    for (const char* required : { "timestamp", "text" }) {
        if (!element.contains(required))
            return bad_entry(index, std::string("missing ") + required);
    }
    return entry;
}

std::optional<std::string> read_whole_file(const fs::path& path)
{
    // Binary mode keeps the bytes exactly as stored, so the strict parser sees the text unchanged.
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream content;
    content << stream.rdbuf();
    // Only a hard read error (badbit) counts as failure.
    if (stream.bad())
        return std::nullopt;
    return std::move(content).str();
}

// symlink_status makes a dangling link still count as taken. An error reading the status counts as
// a free name.
bool name_taken(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A failed move onto a taken name tries the next name. A failed move onto a free name stops, and
// the file stays where it is. If every name is taken, the file also stays where it is.
void move_aside(const fs::path& file, const fs::path& folder)
{
    fs::path target = folder / "history.json.bak";
    for (std::size_t suffix = 1; suffix <= MAX_BACKUP_SUFFIX; ++suffix) {
        if (move_without_overwrite(file, target))
            return;
        if (!name_taken(target))
            return; // failed for another reason; the file stays where it is
        target = folder / ("history.json.bak." + std::to_string(suffix));
    }
}

} // namespace

Result<std::vector<HistoryEntry>> parse_history_json(std::string_view text)
{
    // Any parse failure gives this one message; the parser's own detail is not kept.
    auto document = parse_json_without_duplicate_keys(text);
    if (!document)
        return Error{ "history.json is not valid JSON, or names a key twice" };
    if (!document->is_array())
        return Error{ "history.json is not an array" };
    std::vector<HistoryEntry> entries;
    entries.reserve(document->size());
    for (std::size_t index = 0; index < document->size(); ++index) {
        auto entry = read_entry(index, (*document)[index]);
        if (!entry)
            return entry.error();
        entries.push_back(std::move(*entry));
    }
    return entries;
}

void import_history_json(HistoryDb& db, const fs::path& folder)
{
    auto file = folder / "history.json";
    // With no file there is nothing to import or move.
    if (!name_taken(file))
        return;
    if (auto text = read_whole_file(file)) {
        auto entries = parse_history_json(*text);
        // An empty array or a failed parse imports nothing, but the file is still moved aside
        // below.
        if (entries && !entries->empty())
            (void)db.import_entries(*entries);
    }
    move_aside(file, folder);
}

} // namespace velmorin
