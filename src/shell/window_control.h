#pragma once

// What the program may do with its windows, by label. The shell implements it with GTK
// windows, or without a display with windows that only keep their state; tests use a double.
//
// Call on the main thread. Other threads (the hotkey thread) may call the void-returning
// operations `show`, `hide` and `show_topmost_without_focus`: they are carried over to the
// main thread and their errors are dropped.

#include "common/result.h"
#include "platform/window_handle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velmorin {

// A monitor as the window system reports it, in physical pixels.
struct MonitorInfo {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Physical pixels per logical pixel.
    double scale = 1.0;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const PhysicalPosition&) const = default;
};

// The labels of the two windows the manifest declares.
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view PILL_WINDOW = "ruridi-pill";

enum class CloseDecision { Close, Prevent };

class WindowControl {
public:
    virtual ~WindowControl() = default;

    virtual bool has_window(std::string_view label) = 0;

    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> set_focus(std::string_view label) = 0;
    virtual Result<void> minimize(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> maximize(std::string_view label) = 0;
    virtual Result<void> unmaximize(std::string_view label) = 0;
    virtual Result<bool> is_maximized(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    // The same request a close button makes; the window's close handler may prevent it.
    virtual Result<void> request_close(std::string_view label) = 0;
    // Moves the window with the pointer until the button is released; nothing once it is.
    virtual Result<void> start_drag(std::string_view label) = 0;
    virtual Result<void> set_shadow(std::string_view label, bool shadow) = 0;
    virtual Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
    // Logical pixels.
    virtual Result<void> set_size(std::string_view label, double width, double height) = 0;
    virtual Result<void> set_position(std::string_view label, PhysicalPosition position) = 0;
    // None when the window system names no monitor for the window.
    virtual Result<std::optional<MonitorInfo>> current_monitor(std::string_view label) = 0;
    // Above every other window and shown, without taking the focus from the window in front.
    virtual Result<void> show_topmost_without_focus(std::string_view label) = 0;

    // The window's native handle, to compare with the desktop's window in front; 0 when the
    // window is unknown or has none (yet). Any thread may call this.
    virtual WindowHandle native_handle(std::string_view) { return 0; }

    // Called on the main thread for each close request of that window.
    virtual void set_close_handler(std::string_view label, std::function<CloseDecision()> handler) = 0;
};

// Knows no window: every lookup misses and every operation fails. For code that runs with
// no shell (tests of commands that do not touch windows).
std::shared_ptr<WindowControl> no_windows();

} // namespace velmorin
