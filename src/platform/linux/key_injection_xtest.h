#pragma once

#include "common/result.h"
#include "platform/key_injection.h"

#include <memory>

namespace velmorin {

// Sends keys with the XTest extension on a connection of its own.
[[nodiscard]] Result<std::unique_ptr<KeyInjector>> open_xtest_keys();

} // namespace velmorin
