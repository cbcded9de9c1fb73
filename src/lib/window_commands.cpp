/*
 * Command handlers that forward window actions to the app's WindowControl, either on the calling
 * window's label or on the overlay (PILL_WINDOW) whoever calls. Each handler discards the
 * operation's Result through ignore and replies null, so only argument errors come back. exit_app
 * goes through quit_app, which stops the inference server before the process exits.
 */
#include "lib/window_commands.h"

#include "lib/command_args.h"
#include "lib/overlay_placement.h"
#include "modules/llm_server/llm_server_manager.h"

namespace velmorin {

namespace {

// Window operations report failures that no one acts on.
void ignore(const Result<void>&) { }

} // namespace

Result<Json> show_window(const CommandCall& call, AppHandle& app)
{
    // Shown first, then focused, so focus goes to a visible window.
    ignore(app.windows->show(call.window_label));
    ignore(app.windows->set_focus(call.window_label));
    return Json(nullptr);
}

Result<Json> close_window(const CommandCall& call, AppHandle& app)
{
    ignore(app.windows->request_close(call.window_label));
    return Json(nullptr);
}

Result<Json> minimize_window(const CommandCall& call, AppHandle& app)
{
    ignore(app.windows->minimize(call.window_label));
    return Json(nullptr);
}

Result<Json> toggle_maximize_window(const CommandCall& call, AppHandle& app)
{
    // When the state cannot be read, neither call is made.
    auto maximized = app.windows->is_maximized(call.window_label);
    if (maximized)
        ignore(*maximized ? app.windows->unmaximize(call.window_label)
                          : app.windows->maximize(call.window_label));
    return Json(nullptr);
}

Result<Json> start_window_drag(const CommandCall& call, AppHandle& app)
{
    ignore(app.windows->start_drag(call.window_label));
    return Json(nullptr);
}

void size_and_place_overlay(WindowControl& windows, double width, double height)
{
    // The size is set before the position, which overlay_position computes from the same width and
    // height.
    ignore(windows.set_size(PILL_WINDOW, width, height));
    auto monitor = windows.current_monitor(PILL_WINDOW);
    // Both the lookup and a monitor must be present; otherwise the overlay keeps its place.
    if (monitor && *monitor)
        ignore(windows.set_position(PILL_WINDOW, overlay_position(**monitor, width, height)));
}

Result<Json> resize_pill_window(const CommandCall& call, AppHandle& app)
{
    CommandArgs args(call);
    auto width = args.number("width");
    if (!width)
        return width.error();
    auto height = args.number("height");
    if (!height)
        return height.error();
    auto& windows = *app.windows;
    // A missing overlay window is not an error: the reply is null.
    if (!windows.has_window(PILL_WINDOW))
        return Json(nullptr);
    ignore(windows.set_shadow(PILL_WINDOW, false));
    size_and_place_overlay(windows, *width, *height);
    auto visible = windows.is_visible(PILL_WINDOW);
    // Shown on top again only when it is already visible, so a resize never reveals a hidden
    // overlay.
    if (visible && *visible)
        ignore(windows.show_topmost_without_focus(PILL_WINDOW));
    return Json(nullptr);
}

Result<Json> set_pill_visibility(const CommandCall& call, AppHandle& app)
{
    auto visible = CommandArgs(call).boolean("visible");
    if (!visible)
        return visible.error();
    auto& windows = *app.windows;
    if (windows.has_window(PILL_WINDOW))
        ignore(*visible ? windows.show_topmost_without_focus(PILL_WINDOW) : windows.hide(PILL_WINDOW));
    return Json(nullptr);
}

void quit_app(AppHandle& app)
{
    // The server handle may be absent; the process exits either way.
    if (app.llm_server)
        app.llm_server->stop_server();
    app.exit_process(0);
}

Result<Json> exit_app(const CommandCall&, AppHandle& app)
{
    quit_app(app);
    // Only a stand-in exit (tests) comes back here.
    return Json(nullptr);
}

} // namespace velmorin
