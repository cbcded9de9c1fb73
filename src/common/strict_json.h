#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace velmorin {

// Where a repeated object key makes the text unusable. Below the outermost object, a record
// may allow repeats; the last one then wins.
enum class DuplicateKeys { RefusedEverywhere, RefusedAtTopLevel };

// Parses one JSON value with white space around it, like nlohmann's parser, but refuses
// what the program's own files must not contain: an object key given twice, a byte-order
// mark, or invalid UTF-8. Returns nothing for any such text. Member order is kept.
std::optional<nlohmann::ordered_json> parse_json_without_duplicate_keys(
    std::string_view text, DuplicateKeys refused = DuplicateKeys::RefusedEverywhere);

} // namespace velmorin
