#pragma once

#include "common/json.h"
#include "common/result.h"
#include "modules/files/stored_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// One JSON text of the program's own files, read strictly: one value with nothing but
// whitespace around it and no byte-order mark. Unlike parse_json_without_duplicate_keys, a
// repeated name is no error here: it keeps its later value (stats.json's maps and unknown
// members rely on that), and the names repeated in the top-level object are listed for the
// record readers, which refuse a known key given twice.
struct StoredJson {
    // Members sorted by name: the readers look members up, and a stored map can be long.
    nlohmann::json value;
    std::vector<std::string> repeated_keys;
};

Result<StoredJson> parse_stored_json(std::string_view text);

} // namespace velmorin
