/*
 * Converts history rows to their page JSON form. write_history_entry_json builds a Json object
 * from an owned entry. append_history_entry_json writes the same keys, in the same order, straight
 * into a text buffer from a row view, with no Json tree per row. to_entry copies a view's texts
 * into an owned entry that outlives the row.
 */
#include "modules/db/history_entry.h"

#include "common/json_text.h"

#include <charconv>

namespace velmorin {

Json write_history_entry_json(const HistoryEntry& entry)
{
    Json object = Json::object();
    object["id"] = entry.id;
    object["timestamp"] = entry.timestamp;
    object["text"] = entry.text;
    // The raw_text key is always written; an absent value becomes null.
    object["raw_text"] = entry.raw_text ? Json(*entry.raw_text) : nullptr;
    object["is_ai_edited"] = entry.is_ai_edited;
    object["is_undone"] = entry.is_undone;
    return object;
}

HistoryEntry HistoryRowView::to_entry() const
{
    HistoryEntry entry;
    entry.id = id;
    entry.timestamp = timestamp;
    entry.text = std::string(text);
    if (raw_text)
        entry.raw_text = std::string(*raw_text);
    entry.is_ai_edited = is_ai_edited;
    entry.is_undone = is_undone;
    return entry;
}

namespace {

template <typename Integer> void append_integer(std::string& out, Integer value)
{
    // 24 characters hold any 64-bit integer, which needs at most 20 digits plus a sign.
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

} // namespace

// Writes the shape
// {"id":N,"timestamp":N,"text":...,"raw_text":...,"is_ai_edited":B,"is_undone":B}. The booleans
// are literal true or false, and raw_text is null when absent.
void append_history_entry_json(std::string& out, const HistoryRowView& row)
{
    out += "{\"id\":";
    append_integer(out, row.id);
    out += ",\"timestamp\":";
    append_integer(out, row.timestamp);
    out += ",\"text\":";
    append_json_string(out, row.text);
    out += ",\"raw_text\":";
    if (row.raw_text)
        append_json_string(out, *row.raw_text);
    else
        out += "null";
    out += row.is_ai_edited ? ",\"is_ai_edited\":true" : ",\"is_ai_edited\":false";
    out += row.is_undone ? ",\"is_undone\":true}" : ",\"is_undone\":false}";
}

} // namespace velmorin
