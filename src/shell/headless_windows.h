#pragma once

#include "shell/window_control.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmorin {

// The windows of a run without a display: each label keeps only its state (the page runs in
// a browser instead). Operations succeed; no monitor is reported, so nothing is placed.
class HeadlessWindows final : public WindowControl {
public:
    explicit HeadlessWindows(std::vector<std::string> labels);

    bool has_window(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    Result<void> minimize(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> maximize(std::string_view label) override;
    Result<void> unmaximize(std::string_view label) override;
    Result<bool> is_maximized(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<void> request_close(std::string_view label) override;
    Result<void> start_drag(std::string_view label) override;
    Result<void> set_shadow(std::string_view label, bool shadow) override;
    Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override;
    Result<void> set_size(std::string_view label, double width, double height) override;
    Result<void> set_position(std::string_view label, PhysicalPosition position) override;
    Result<std::optional<MonitorInfo>> current_monitor(std::string_view label) override;
    Result<void> show_topmost_without_focus(std::string_view label) override;
    void set_close_handler(std::string_view label, std::function<CloseDecision()> handler) override;

private:
    struct State {
        bool visible = false;
        bool maximized = false;
        bool minimized = false;
        std::function<CloseDecision()> close_handler;
    };
    // Runs `change` on the window's state; fails for an unknown label.
    template <typename Change>
    auto with_state(std::string_view label, Change change) -> decltype(change(std::declval<State&>()));

    std::mutex m_mutex;
    std::map<std::string, State, std::less<>> m_windows;
};

} // namespace velmorin
