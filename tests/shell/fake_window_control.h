/*
 * A WindowControl for tests that acts on no real window. Each operation appends one line to log,
 * in the form operation, label, optional values. Queries answer from public fields that the test
 * sets beforehand. Each logged operation returns an error, so tests show that the code under test
 * goes on after failed window operations. Setting fail_queries makes the three queries fail too. A
 * close request first runs any handler registered for its label and logs whether that handler
 * prevented the close.
 */
#pragma once

#include "shell/window_control.h"

#include <map>
#include <string>
#include <vector>

namespace velmorin::test_support {

// Records every window operation as "operation label [values]"; queries answer from fields.
class FakeWindowControl final : public WindowControl {
public:
    std::vector<std::string> log;
    // The labels has_window knows. Tests may add or remove labels to model missing windows.
    std::vector<std::string> labels{ "main", "ruridi-pill" };
    std::optional<MonitorInfo> monitor;
    bool maximized = false;
    bool visible = false;
    bool fail_queries = false;
    // Native handles by label; a label without one answers 0.
    std::map<std::string, WindowHandle, std::less<>> native_handles;
    // Keyed without std::less<>, so request_close copies the label to a string before looking it
    // up.
    std::map<std::string, std::function<CloseDecision()>> close_handlers;

    bool has_window(std::string_view label) override
    {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
    Result<void> show(std::string_view label) override { return note("show", label); }
    Result<void> hide(std::string_view label) override { return note("hide", label); }
    Result<void> set_focus(std::string_view label) override { return note("set_focus", label); }
    Result<void> minimize(std::string_view label) override { return note("minimize", label); }
    Result<void> unminimize(std::string_view label) override { return note("unminimize", label); }
    Result<void> maximize(std::string_view label) override { return note("maximize", label); }
    Result<void> unmaximize(std::string_view label) override { return note("unmaximize", label); }
    Result<bool> is_maximized(std::string_view) override
    {
        if (fail_queries)
            return Error{ "no answer" };
        return maximized;
    }
    Result<bool> is_visible(std::string_view) override
    {
        if (fail_queries)
            return Error{ "no answer" };
        return visible;
    }
    Result<void> request_close(std::string_view label) override
    {
        auto handler = close_handlers.find(std::string(label));
        // The handler runs only if one was set for the label. A missing handler, or one that
        // allows the close, logs "close".
        if (handler != close_handlers.end() && handler->second() == CloseDecision::Prevent)
            return note("close prevented", label);
        return note("close", label);
    }
    Result<void> start_drag(std::string_view label) override { return note("start_drag", label); }
    Result<void> set_shadow(std::string_view label, bool shadow) override
    {
        return note("set_shadow", label, shadow ? "on" : "off");
    }
    Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override
    {
        return note("set_ignore_cursor_events", label, ignore ? "on" : "off");
    }
    Result<void> set_size(std::string_view label, double width, double height) override
    {
        // Sizes are truncated to whole numbers for the log: 800.7 by 600.2 logs "set_size main
        // 800x600".
        return note("set_size", label, std::to_string(int(width)) + "x" + std::to_string(int(height)));
    }
    Result<void> set_position(std::string_view label, PhysicalPosition position) override
    {
        return note("set_position", label, std::to_string(position.x) + "," + std::to_string(position.y));
    }
    Result<std::optional<MonitorInfo>> current_monitor(std::string_view) override
    {
        if (fail_queries)
            return Error{ "no answer" };
        return monitor;
    }
    Result<void> show_topmost_without_focus(std::string_view label) override
    {
        return note("show_topmost_without_focus", label);
    }
    WindowHandle native_handle(std::string_view label) override
    {
        auto handle = native_handles.find(label);
        // A label never given a handle answers 0.
        return handle == native_handles.end() ? 0 : handle->second;
    }
    void set_close_handler(std::string_view label, std::function<CloseDecision()> handler) override
    {
        // A later handler for the same label replaces the earlier one.
        close_handlers[std::string(label)] = std::move(handler);
    }

private:
    Result<void> note(std::string_view operation, std::string_view label, std::string_view values = {})
    {
        std::string line = std::string(operation) + " " + std::string(label);
        // Without values the line is just "operation label", with no trailing space.
        if (!values.empty())
            line += " " + std::string(values);
        log.push_back(line);
        // Failures of window operations must not stop the next step.
        return Error{ "the window system said no" };
    }
};

} // namespace velmorin::test_support
