#pragma once

#include "common/result.h"

#include <memory>

using Display = struct _XDisplay;

namespace velmorin {

// Makes Xlib safe to use from several threads. Call before any display connection is opened,
// GTK's included.
void prepare_x11_threads();

// A display connection of the desktop layer's own, closed on destruction. X errors on it (a
// window that went away between two requests) are dropped instead of ending the process;
// requests that wait for a reply report them through their result. The owner serialises its use.
class X11Connection {
public:
    // Opens the display named by DISPLAY.
    [[nodiscard]] static Result<std::unique_ptr<X11Connection>> open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return m_display; }

private:
    explicit X11Connection(Display* display);
    Display* m_display;
};

} // namespace velmorin
