#include "shell/gtk_windows.h"

#include "shell/page_loads.h"
#include "shell/software_rendering.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <map>
#include <string>
#include <thread>
#include <webkit2/webkit2.h>

namespace velmorin {

struct GtkWindows::Impl {
    struct Window {
        GtkWindow* window = nullptr;
        bool resizable = true;
        std::function<CloseDecision()> close_handler;
    };
    std::map<std::string, Window, std::less<>> windows;
    // X11 window ids by label, for any thread: the map is complete before another thread can
    // see it, and only the values change afterwards (on the main thread).
    std::map<std::string, std::atomic<WindowHandle>, std::less<>> native_handles;
    // The windows belong to the thread that created them (the main thread), also before its
    // loop runs.
    std::thread::id owner = std::this_thread::get_id();

    bool on_owner_thread() const { return std::this_thread::get_id() == owner; }

    GtkWindow* find(std::string_view label)
    {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.window;
    }
};

namespace {

Error no_such_window(std::string_view label)
{
    return Error{ "window not found: " + std::string(label) };
}

// Carries a window operation over to the main thread; it runs only if the windows still exist.
void post_to_main(std::weak_ptr<GtkWindows::Impl> impl, std::string label,
    std::function<void(GtkWindows::Impl&, GtkWindow*)> operation)
{
    struct Task {
        std::weak_ptr<GtkWindows::Impl> impl;
        std::string label;
        std::function<void(GtkWindows::Impl&, GtkWindow*)> operation;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* task = static_cast<Task*>(data);
            if (auto impl = task->impl.lock()) {
                if (auto* window = impl->find(task->label))
                    task->operation(*impl, window);
            }
            return G_SOURCE_REMOVE;
        },
        new Task{ std::move(impl), std::move(label), std::move(operation) },
        [](gpointer data) { delete static_cast<Task*>(data); });
}

void keep_above_and_show(GtkWindow* window)
{
    gtk_window_set_keep_above(window, TRUE);
    gtk_widget_show(GTK_WIDGET(window));
    if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window)))
        gdk_window_raise(gdk_window);
}

struct CloseContext {
    std::weak_ptr<GtkWindows::Impl> impl;
    std::string label;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* context = static_cast<CloseContext*>(data);
    auto impl = context->impl.lock();
    if (!impl)
        return FALSE;
    auto it = impl->windows.find(context->label);
    if (it == impl->windows.end() || !it->second.close_handler)
        return FALSE;
    auto handler = it->second.close_handler;
    return handler() == CloseDecision::Prevent;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto* context = static_cast<CloseContext*>(data);
    if (auto impl = context->impl.lock())
        impl->windows.erase(context->label);
}

// The toplevel's X11 window id once it is realized; 0 on another window system.
WindowHandle x11_window_id(GtkWidget* widget)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return 0;
    return static_cast<WindowHandle>(gdk_x11_window_get_xid(window));
}

void track_native_handle(GtkWindow* window, std::atomic<WindowHandle>& handle)
{
    handle.store(x11_window_id(GTK_WIDGET(window)));
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        static_cast<std::atomic<WindowHandle>*>(data)->store(x11_window_id(widget));
    }),
        &handle);
    g_signal_connect(window, "unrealize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<std::atomic<WindowHandle>*>(data)->store(0);
    }),
        &handle);
}

// What a window's view knows of its page. Nothing is said with the address, which holds the
// window's secret.
struct WindowPage {
    std::string label;
    std::string url;
    PageLoad load;
};

void on_page_event(WebKitWebView* view, WindowPage& page, PageEvent event)
{
    switch (page.load.on(event)) {
    case PageAction::Nothing:
        break;
    case PageAction::LoadAgain:
        std::fprintf(stderr, "window %s: its page stopped loading before it arrived; loading it again\n",
            page.label.c_str());
        webkit_web_view_load_uri(view, page.url.c_str());
        break;
    case PageAction::GiveUp:
        std::fprintf(stderr, "window %s: its page stopped loading before it arrived %d times; giving up\n",
            page.label.c_str(), PAGE_LOAD_ATTEMPTS);
        break;
    }
}

// A page that does not load, or whose web process ends, leaves its window blank and never shown:
// said on standard error. A load that stops before its page arrived is made again.
void follow_page(WebKitWebView* view, std::string label, std::string url)
{
    auto* page = new WindowPage{ std::move(label), std::move(url), {} };
    g_object_set_data_full(G_OBJECT(view), "velmorin-window-page", page,
        [](gpointer data) { delete static_cast<WindowPage*>(data); });
    g_signal_connect(view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
            std::fprintf(stderr, "window %s: its page did not load: %s\n",
                static_cast<WindowPage*>(data)->label.c_str(), error ? error->message : "unknown error");
            return FALSE;
        }),
        page);
    g_signal_connect(view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            std::fprintf(stderr, "window %s: its web process ended (%s)\n",
                static_cast<WindowPage*>(data)->label.c_str(),
                reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory or was ended");
        }),
        page);
    g_signal_connect(view, "load-changed",
        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_STARTED)
                on_page_event(view, *static_cast<WindowPage*>(data), PageEvent::Started);
            else if (event == WEBKIT_LOAD_COMMITTED)
                on_page_event(view, *static_cast<WindowPage*>(data), PageEvent::Arrived);
        }),
        page);
    g_signal_connect(view, "notify::is-loading",
        G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
            // A view that goes with its window stops loading for good.
            if (!webkit_web_view_is_loading(view) && !gtk_widget_in_destruction(GTK_WIDGET(view)))
                on_page_event(view, *static_cast<WindowPage*>(data), PageEvent::Stopped);
        }),
        page);
}

// `related`: an earlier view whose web process this one shares, or null for a process of its own.
GtkWindow* build_window(const WindowDefinition& definition, const std::string& url, WebKitWebView*& related)
{
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    std::string title(definition.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(
        window, static_cast<int>(definition.width), static_cast<int>(definition.height));
    if (definition.min_width || definition.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(definition.min_width.value_or(0));
        geometry.min_height = static_cast<int>(definition.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (!definition.resizable)
        gtk_widget_set_size_request(
            GTK_WIDGET(window), static_cast<int>(definition.width), static_cast<int>(definition.height));
    gtk_window_set_resizable(window, definition.resizable);
    gtk_window_set_decorated(window, definition.decorations);
    gtk_window_set_keep_above(window, definition.always_on_top);
    gtk_window_set_keep_below(window, definition.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, definition.skip_taskbar);
    gtk_window_set_accept_focus(window, definition.focusable);
    gtk_window_set_focus_on_map(window, definition.focusable && definition.focus);
    if (definition.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    auto* view
        = WEBKIT_WEB_VIEW(related ? webkit_web_view_new_with_related_view(related) : webkit_web_view_new());
    if (!related)
        related = view;
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // The page's warnings and errors (a command that failed, an event it could not read) go to
    // standard error with the program's own, instead of nowhere.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // A software GL renderer composites the whole window for every frame of an animation;
    // drawing without compositing repaints only what moved.
    if (machine_renders_in_software())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (definition.transparent) {
        // Needs a compositing manager; without one the clear parts show black.
        if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
        GdkRGBA clear{ 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    }
    follow_page(view, std::string(definition.label), url);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // Realized now, so the window exists for the window system even while hidden.
    gtk_widget_realize(GTK_WIDGET(window));
    webkit_web_view_load_uri(view, url.c_str());
    if (definition.visible)
        gtk_widget_show(GTK_WIDGET(window));
    return window;
}

} // namespace

GtkWindows::GtkWindows()
    : m_impl(std::make_shared<Impl>())
{
}

GtkWindows::~GtkWindows()
{
    auto windows = std::move(m_impl->windows);
    for (auto& [label, window] : windows)
        gtk_widget_destroy(GTK_WIDGET(window.window));
}

std::shared_ptr<GtkWindows> GtkWindows::create(std::span<const WindowDefinition> definitions,
    const std::function<std::string(std::string_view label)>& url_for,
    std::span<const std::uint8_t> icon_rgba)
{
    if (icon_rgba.size() == 16 * 16 * 4) {
        auto* icon = gdk_pixbuf_new_from_data(
            icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4, nullptr, nullptr);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    std::shared_ptr<GtkWindows> self(new GtkWindows);
    // The windows show one page from one origin: one web process starts and runs both, where a
    // process each would double the start-up work that stands between the user and the dashboard.
    WebKitWebView* first_view = nullptr;
    for (const auto& definition : definitions) {
        if (!definition.create)
            continue;
        std::string label(definition.label);
        auto* window = build_window(definition, url_for(label), first_view);
        self->m_impl->windows[label] = Impl::Window{ window, definition.resizable, {} };
        track_native_handle(window, self->m_impl->native_handles[label]);
        auto* context = new CloseContext{ self->m_impl, label };
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), context);
        g_signal_connect_data(
            window, "destroy", G_CALLBACK(on_destroy), context,
            [](gpointer data, GClosure*) { delete static_cast<CloseContext*>(data); }, GConnectFlags(0));
    }
    return self;
}

WindowHandle GtkWindows::native_handle(std::string_view label)
{
    auto it = m_impl->native_handles.find(label);
    return it == m_impl->native_handles.end() ? 0 : it->second.load();
}

bool GtkWindows::has_window(std::string_view label)
{
    return m_impl->on_owner_thread() && m_impl->find(label);
}

namespace {

// Runs an action now on the main thread, or carries it there from another thread.
Result<void> run_action(
    const std::shared_ptr<GtkWindows::Impl>& impl, std::string_view label, void (*action)(GtkWindow*))
{
    if (!impl->on_owner_thread()) {
        post_to_main(
            impl, std::string(label), [action](GtkWindows::Impl&, GtkWindow* window) { action(window); });
        return {};
    }
    GtkWindow* window = impl->find(label);
    if (!window)
        return no_such_window(label);
    action(window);
    return {};
}

// Queries and sized changes answer only on the main thread.
Result<GtkWindow*> main_thread_window(GtkWindows::Impl& impl, std::string_view label)
{
    if (!impl.on_owner_thread())
        return Error{ "window operations belong to the main thread" };
    GtkWindow* window = impl.find(label);
    if (!window)
        return no_such_window(label);
    return window;
}

} // namespace

Result<void> GtkWindows::show(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}

Result<void> GtkWindows::hide(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
}

Result<void> GtkWindows::set_focus(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { gtk_window_present(window); });
}

Result<void> GtkWindows::minimize(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { gtk_window_iconify(window); });
}

Result<void> GtkWindows::unminimize(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { gtk_window_deiconify(window); });
}

Result<void> GtkWindows::maximize(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { gtk_window_maximize(window); });
}

Result<void> GtkWindows::unmaximize(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { gtk_window_unmaximize(window); });
}

Result<void> GtkWindows::request_close(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { gtk_window_close(window); });
}

Result<void> GtkWindows::show_topmost_without_focus(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) { keep_above_and_show(window); });
}

Result<void> GtkWindows::start_drag(std::string_view label)
{
    return run_action(m_impl, label, [](GtkWindow* window) {
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdk_window)
            return;
        auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
        auto* pointer = gdk_seat_get_pointer(seat);
        // A press released before the request came here was a click: the window manager would
        // move the window with the pointer until the next click, and take that click.
        GdkModifierType buttons{};
        gdk_device_get_state(pointer, gdk_window, nullptr, &buttons);
        if (!(buttons & GDK_BUTTON1_MASK))
            return;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    });
}

Result<void> GtkWindows::set_shadow(std::string_view label, bool)
{
    // Undecorated X11 windows draw no shadow of their own; the compositor decides.
    return run_action(m_impl, label, [](GtkWindow*) {});
}

Result<void> GtkWindows::set_ignore_cursor_events(std::string_view label, bool ignore)
{
    if (ignore)
        return Error{ "ignoring cursor events is not offered" };
    // The whole window takes input again.
    return run_action(m_impl, label, [](GtkWindow* window) {
        if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window)))
            gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
    });
}

Result<void> GtkWindows::set_size(std::string_view label, double width, double height)
{
    if (!m_impl->on_owner_thread())
        return Error{ "window operations belong to the main thread" };
    auto it = m_impl->windows.find(label);
    if (it == m_impl->windows.end())
        return no_such_window(label);
    // GTK wants at least one pixel each way.
    int w = std::isfinite(width) ? std::max(1, static_cast<int>(width)) : 1;
    int h = std::isfinite(height) ? std::max(1, static_cast<int>(height)) : 1;
    if (!it->second.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(it->second.window), w, h);
    gtk_window_resize(it->second.window, w, h);
    return {};
}

Result<void> GtkWindows::set_position(std::string_view label, PhysicalPosition position)
{
    auto found = main_thread_window(*m_impl, label);
    if (!found)
        return found.error();
    GtkWindow* window = *found;
    int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    gtk_window_move(window, position.x / scale, position.y / scale);
    return {};
}

Result<bool> GtkWindows::is_maximized(std::string_view label)
{
    auto found = main_thread_window(*m_impl, label);
    if (!found)
        return found.error();
    GtkWindow* window = *found;
    return static_cast<bool>(gtk_window_is_maximized(window));
}

Result<bool> GtkWindows::is_visible(std::string_view label)
{
    auto found = main_thread_window(*m_impl, label);
    if (!found)
        return found.error();
    GtkWindow* window = *found;
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)));
}

Result<std::optional<MonitorInfo>> GtkWindows::current_monitor(std::string_view label)
{
    auto found = main_thread_window(*m_impl, label);
    if (!found)
        return found.error();
    GtkWindow* window = *found;
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window)))
        monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    // A window not placed yet counts as being on the primary monitor.
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::optional<MonitorInfo>{};
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return std::optional<MonitorInfo>{ MonitorInfo{ area.x * scale, area.y * scale,
        static_cast<std::uint32_t>(std::max(0, area.width * scale)),
        static_cast<std::uint32_t>(std::max(0, area.height * scale)), static_cast<double>(scale) } };
}

void GtkWindows::set_close_handler(std::string_view label, std::function<CloseDecision()> handler)
{
    auto it = m_impl->windows.find(label);
    if (it != m_impl->windows.end())
        it->second.close_handler = std::move(handler);
}

} // namespace velmorin
