#include "platform/linux/desktop_windows_x11.h"

#include "platform/linux/window_text.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

namespace velmorin {

namespace {

// The raw value of a window property of the given type; none when the window or the property
// is missing or has another type.
struct PropertyValue {
    int format = 0;
    unsigned long items = 0;
    std::string bytes;
};

std::optional<PropertyValue> read_property(Display* display, Window window, Atom property, Atom type)
{
    Atom actual_type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Titles longer than this are cut to 255 UTF-16 units anyway.
    constexpr long MAX_LONGS = 4096;
    if (XGetWindowProperty(display, window, property, 0, MAX_LONGS, False, type, &actual_type, &format,
            &items, &remaining, &data)
            != Success
        || !data)
        return std::nullopt;
    std::optional<PropertyValue> value;
    if (actual_type == type) {
        // Xlib hands 32-bit items over as longs.
        std::size_t item_size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        value = PropertyValue{ format, items,
            std::string(reinterpret_cast<const char*>(data), items * item_size) };
    }
    XFree(data);
    return value;
}

std::optional<unsigned long> read_long(Display* display, Window window, Atom property, Atom type)
{
    auto value = read_property(display, window, property, type);
    if (!value || value->format != 32 || value->items < 1)
        return std::nullopt;
    unsigned long number = 0;
    std::memcpy(&number, value->bytes.data(), sizeof number);
    return number;
}

// WM_NAME in whatever encoding the client chose (Latin-1, compound text), as UTF-8.
std::optional<std::string> legacy_window_name(Display* display, Window window)
{
    XTextProperty property{};
    if (!XGetWMName(display, window, &property) || !property.value)
        return std::nullopt;
    std::optional<std::string> name;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
        if (count > 0 && list[0])
            name = list[0];
        XFreeStringList(list);
    }
    XFree(property.value);
    return name;
}

std::optional<std::string> executable_name(unsigned long pid)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error)
        return std::nullopt;
    std::string name = target.filename().string();
    // The kernel marks a program whose file was replaced while it ran.
    constexpr std::string_view DELETED = " (deleted)";
    if (name.ends_with(DELETED))
        name.resize(name.size() - DELETED.size());
    return name;
}

class X11DesktopWindows final : public DesktopWindows {
public:
    explicit X11DesktopWindows(std::unique_ptr<X11Connection> connection)
        : m_connection(std::move(connection))
    {
        Display* display = m_connection->display();
        m_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        m_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
        m_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
        m_utf8_string = XInternAtom(display, "UTF8_STRING", False);
    }

    WindowHandle foreground_window() override
    {
        std::lock_guard lock(m_mutex);
        return static_cast<WindowHandle>(active_window());
    }

    Result<ActiveWindowInfo> active_window_info() override
    {
        std::lock_guard lock(m_mutex);
        Display* display = m_connection->display();
        Window window = active_window();
        if (window == 0)
            return Error{ "no window is in front" };
        auto pid = read_long(display, window, m_wm_pid, XA_CARDINAL);
        if (!pid)
            return Error{ "the window in front names no process" };
        auto program = executable_name(*pid);
        if (!program)
            return Error{ "the program of the window in front cannot be read" };
        ActiveWindowInfo info;
        info.app_name = valid_utf8(*program);
        if (auto title = read_property(display, window, m_wm_name, m_utf8_string);
            title && title->format == 8)
            info.title = window_title_text(title->bytes);
        else if (auto name = legacy_window_name(display, window))
            info.title = window_title_text(*name);
        return info;
    }

    // EWMH "_NET_ACTIVE_WINDOW" request: 1. a client message to the root window naming the
    // window, 2. source indication 2 (a pager: the user asked for it, so focus stealing
    // prevention lets it through), 3. the window now active as the requestor's own.
    void bring_to_front(WindowHandle window) override
    {
        if (window == 0)
            return;
        std::lock_guard lock(m_mutex);
        Display* display = m_connection->display();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = m_active_window;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = static_cast<long>(active_window());
        XSendEvent(display, DefaultRootWindow(display), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XRaiseWindow(display, static_cast<Window>(window));
        XFlush(display);
    }

    // X11 has no modal mode a window could be stuck in.
    void cancel_mode(WindowHandle) override { }

private:
    Window active_window()
    {
        Display* display = m_connection->display();
        return read_long(display, DefaultRootWindow(display), m_active_window, XA_WINDOW).value_or(0);
    }

    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_connection;
    Atom m_active_window = 0;
    Atom m_wm_pid = 0;
    Atom m_wm_name = 0;
    Atom m_utf8_string = 0;
};

} // namespace

Result<std::unique_ptr<DesktopWindows>> open_x11_windows()
{
    auto connection = X11Connection::open();
    if (!connection)
        return connection.error();
    return std::unique_ptr<DesktopWindows>(new X11DesktopWindows(std::move(*connection)));
}

} // namespace velmorin
