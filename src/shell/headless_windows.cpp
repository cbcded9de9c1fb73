/*
 * Keeps each window's visible, minimized and maximized flags and its close handler in memory,
 * keyed by label, with no window system behind them. Every call goes through one mutex, and most
 * run a small change on one window's state through with_state, which answers "window not found"
 * for a label it lacks. The labels are fixed at construction and only shrink, when request_close
 * removes a window; after that, every call for that label fails. Calls with nothing to record only
 * confirm that the label exists.
 */
#include "shell/headless_windows.h"

namespace velmorin {

namespace {

Error no_such_window(std::string_view label)
{
    return Error{ "window not found: " + std::string(label) };
}

} // namespace

HeadlessWindows::HeadlessWindows(std::vector<std::string> labels)
{
    // A label given twice keeps one entry, because emplace leaves the first in place.
    for (auto& label : labels)
        m_windows.emplace(std::move(label), State{});
}

template <typename Change>
auto HeadlessWindows::with_state(std::string_view label, Change change)
    -> decltype(change(std::declval<State&>()))
{
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    // The Error converts to the change's own Result type, so one lookup serves the void, bool and
    // monitor answers alike.
    if (it == m_windows.end())
        return no_such_window(label);
    return change(it->second);
}

bool HeadlessWindows::has_window(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    return m_windows.contains(label);
}

Result<void> HeadlessWindows::show(std::string_view label)
{
    return with_state(label, [](State& state) -> Result<void> {
        state.visible = true;
        return {};
    });
}

Result<void> HeadlessWindows::hide(std::string_view label)
{
    return with_state(label, [](State& state) -> Result<void> {
        state.visible = false;
        return {};
    });
}

Result<void> HeadlessWindows::set_focus(std::string_view label)
{
    return with_state(label, [](State&) -> Result<void> { return {}; });
}

Result<void> HeadlessWindows::minimize(std::string_view label)
{
    return with_state(label, [](State& state) -> Result<void> {
        state.minimized = true;
        return {};
    });
}

Result<void> HeadlessWindows::unminimize(std::string_view label)
{
    return with_state(label, [](State& state) -> Result<void> {
        state.minimized = false;
        return {};
    });
}

Result<void> HeadlessWindows::maximize(std::string_view label)
{
    return with_state(label, [](State& state) -> Result<void> {
        state.maximized = true;
        return {};
    });
}

Result<void> HeadlessWindows::unmaximize(std::string_view label)
{
    return with_state(label, [](State& state) -> Result<void> {
        state.maximized = false;
        return {};
    });
}

Result<bool> HeadlessWindows::is_maximized(std::string_view label)
{
    return with_state(label, [](State& state) -> Result<bool> { return state.maximized; });
}

Result<bool> HeadlessWindows::is_visible(std::string_view label)
{
    return with_state(label, [](State& state) -> Result<bool> { return state.visible; });
}

Result<void> HeadlessWindows::request_close(std::string_view label)
{
    std::function<CloseDecision()> handler;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(label);
        if (it == m_windows.end())
            return no_such_window(label);
        handler = it->second.close_handler;
    }
    // The handler may act on the windows again, so it runs outside the lock.
    if (handler && handler() == CloseDecision::Prevent)
        return {};
    // The handler may already have closed this window; erasing an absent label does nothing, so
    // the close still succeeds.
    std::lock_guard lock(m_mutex);
    m_windows.erase(std::string(label));
    return {};
}

Result<void> HeadlessWindows::start_drag(std::string_view label)
{
    // Drags, sizes, positions, shadows and cursor settings keep no state here: each only checks
    // the label, through set_focus.
    return set_focus(label);
}

Result<void> HeadlessWindows::set_shadow(std::string_view label, bool)
{
    return set_focus(label);
}

Result<void> HeadlessWindows::set_ignore_cursor_events(std::string_view label, bool)
{
    return set_focus(label);
}

Result<void> HeadlessWindows::set_size(std::string_view label, double, double)
{
    return set_focus(label);
}

Result<void> HeadlessWindows::set_position(std::string_view label, PhysicalPosition)
{
    return set_focus(label);
}

Result<std::optional<MonitorInfo>> HeadlessWindows::current_monitor(std::string_view label)
{
    return with_state(
        label, [](State&) -> Result<std::optional<MonitorInfo>> { return std::optional<MonitorInfo>{}; });
}

Result<void> HeadlessWindows::show_topmost_without_focus(std::string_view label)
{
    return show(label);
}

void HeadlessWindows::set_close_handler(std::string_view label, std::function<CloseDecision()> handler)
{
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it != m_windows.end())
        it->second.close_handler = std::move(handler);
}

std::shared_ptr<WindowControl> no_windows()
{
    // A function-local static gives one shared instance with no labels, initialised once even
    // across threads, so every call on it reports the window as not found.
    static const auto none = std::make_shared<HeadlessWindows>(std::vector<std::string>{});
    return none;
}

} // namespace velmorin
