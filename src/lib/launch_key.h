#pragma once

#include "common/result.h"

#include <string>
#include <string_view>

namespace velmorin {

inline constexpr std::string_view LAUNCH_KEY_PREFIX = "vlm";

// The inference server's per-launch key: the prefix, then 128 bits from the system's random
// source in lower-case hex. Kept in memory only; never logged.
Result<std::string> make_launch_api_key();

} // namespace velmorin
