#pragma once

#include "common/result.h"
#include "platform/keyboard.h"

#include <memory>

namespace velmorin {

// Polls the keyboard of the X11 display with XQueryKeymap on a connection of its own.
[[nodiscard]] Result<std::unique_ptr<KeyboardPoller>> open_x11_keyboard();

} // namespace velmorin
