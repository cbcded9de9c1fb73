#pragma once

#include "shell/app_manifest.h"
#include "shell/window_control.h"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace velmorin {

// GTK 3 windows each holding a WebKitGTK view of the page. Needs gtk_init first; lives on
// the main thread.
class GtkWindows final : public WindowControl {
public:
    // Creates every declared window that has `create`, in the declared order; each loads
    // the address `url_for` gives for its label.
    static std::shared_ptr<GtkWindows> create(std::span<const WindowDefinition> definitions,
        const std::function<std::string(std::string_view label)>& url_for,
        std::span<const std::uint8_t> icon_rgba);
    ~GtkWindows() override;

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
    WindowHandle native_handle(std::string_view label) override;
    void set_close_handler(std::string_view label, std::function<CloseDecision()> handler) override;

    struct Impl;

private:
    GtkWindows();
    std::shared_ptr<Impl> m_impl;
};

} // namespace velmorin
