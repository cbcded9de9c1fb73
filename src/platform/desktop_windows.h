#pragma once

#include "common/result.h"
#include "platform/window_handle.h"

#include <string>

namespace velmorin {

// What the window in front belongs to.
struct ActiveWindowInfo {
    std::string app_name;
    std::string title;
};

// The desktop's other windows: which one is in front, what it is, and bringing one forward.
// Any thread may call these.
class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;

    // The window in front; 0 when there is none or it cannot be known.
    virtual WindowHandle foreground_window() = 0;

    // The application name and title of the window in front; an error when the window or
    // its program cannot be found out.
    virtual Result<ActiveWindowInfo> active_window_info() = 0;

    // Asks the window system to bring the window to the front and give it the keyboard
    // focus. Failures are dropped: the window may be gone.
    virtual void bring_to_front(WindowHandle window) = 0;

    // Ends any menu or drag mode the window is in, without ever blocking; layers without
    // such a notion do nothing.
    virtual void cancel_mode(WindowHandle window) = 0;
};

} // namespace velmorin
