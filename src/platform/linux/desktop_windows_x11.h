#pragma once

#include "common/result.h"
#include "platform/desktop_windows.h"

#include <memory>

namespace velmorin {

// The window in front as the X11 window manager announces it (EWMH), on a connection of its own.
[[nodiscard]] Result<std::unique_ptr<DesktopWindows>> open_x11_windows();

} // namespace velmorin
