#pragma once

#include <nlohmann/json.hpp>

namespace velmorin {

// The JSON value at every seam (command arguments, replies, event payloads). Objects keep
// their members in insertion order, because replies list a record's members in its order.
using Json = nlohmann::ordered_json;

} // namespace velmorin
