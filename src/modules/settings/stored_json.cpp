#include "modules/settings/stored_json.h"

#include <set>

namespace velmorin {

Result<StoredJson> parse_stored_json(std::string_view text)
{
    // The parser skips a leading byte-order mark on its own; our files never carry one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return Error{ "the text starts with a byte-order mark" };

    StoredJson parsed;
    std::set<std::string> seen;
    // Keys of the top-level object arrive at depth 1; the parser keeps only the last value of
    // a repeated name, so repeats are noted here.
    auto note_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& key) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1
            && !seen.insert(key.get<std::string>()).second)
            parsed.repeated_keys.push_back(key.get<std::string>());
        return true;
    };
    try {
        parsed.value
            = nlohmann::json::parse(text, note_keys, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception& error) {
        // Not only syntax: a number too large for a double fails as out of range.
        return Error{ error.what() };
    }
    return parsed;
}

} // namespace velmorin
