#include "modules/db/history_entry.h"

namespace velmorin {

Json write_history_entry_json(const HistoryEntry& entry)
{
    Json object = Json::object();
    object["id"] = entry.id;
    object["timestamp"] = entry.timestamp;
    object["text"] = entry.text;
    object["raw_text"] = entry.raw_text ? Json(*entry.raw_text) : nullptr;
    object["is_ai_edited"] = entry.is_ai_edited;
    object["is_undone"] = entry.is_undone;
    return object;
}

} // namespace velmorin
