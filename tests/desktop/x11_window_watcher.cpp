#include "x11_window_watcher.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace velmorin::test_support {

struct X11WindowWatcher::Impl {
    Display* display = nullptr;
    // Title to the number of maps of windows that carried it when mapped.
    std::map<std::string, int> maps;
    // Whether each watched window is mapped, as far as the watcher knows.
    std::map<Window, bool> mapped;
    std::map<Window, std::pair<int, int>> sizes;
    std::vector<std::string> lines;

    ~Impl()
    {
        if (display)
            XCloseDisplay(display);
    }

    // Structure events of the window itself (its maps), and of its children: the window
    // manager reparents clients into frames that are children of the root. On the root, this
    // also brings the requests clients send the window manager.
    //
    // A window is learnt of from its creation event, read some time after: the window manager
    // may have mapped it before it was watched, and that map sends the watcher nothing. So its
    // state is asked once it is watched; a map event for it that follows, sent between the
    // selection and the answer, is the same map and is not counted twice.
    void watch(Window window, bool counts_as_new)
    {
        if (mapped.contains(window))
            return;
        XSelectInput(display, window, StructureNotifyMask | SubstructureNotifyMask);
        XWindowAttributes attributes{};
        bool is_mapped
            = XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped;
        mapped[window] = is_mapped;
        if (is_mapped && counts_as_new)
            count_map(window);
    }

    void count_map(Window window)
    {
        auto title = title_of(window);
        ++maps[title];
        if (!title.empty())
            lines.push_back("mapped: " + title);
    }

    std::string title_of(Window window)
    {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display, window, &name) && name)
            title = name;
        if (name)
            XFree(name);
        return title;
    }

    std::string atom_name(long atom)
    {
        if (atom == 0)
            return {};
        char* name = XGetAtomName(display, static_cast<Atom>(atom));
        std::string text = name ? name : "?";
        if (name)
            XFree(name);
        return text;
    }

    std::string request_text(const XClientMessageEvent& message)
    {
        std::ostringstream text;
        std::string name = atom_name(static_cast<long>(message.message_type));
        text << name;
        if (name == "_NET_WM_STATE") {
            static const char* const ACTIONS[] = { "remove", "add", "toggle" };
            long action = message.data.l[0];
            text << ' ' << (action >= 0 && action <= 2 ? ACTIONS[action] : "?");
            for (int i = 1; i <= 2; ++i) {
                if (auto state = atom_name(message.data.l[i]); !state.empty())
                    text << ' ' << state;
            }
        } else {
            for (int i = 0; i < 3; ++i)
                text << ' ' << message.data.l[i];
        }
        return text.str();
    }

    void read_events()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify) {
                watch(event.xcreatewindow.window, true);
            } else if (event.type == ReparentNotify) {
                watch(event.xreparent.window, true);
            } else if (event.type == MapNotify && event.xmap.event == event.xmap.window) {
                // Each map arrives once on the window itself and once more on its parent.
                if (!std::exchange(mapped[event.xmap.window], true))
                    count_map(event.xmap.window);
            } else if (event.type == UnmapNotify && event.xunmap.event == event.xunmap.window) {
                mapped[event.xunmap.window] = false;
                if (auto title = title_of(event.xunmap.window); !title.empty())
                    lines.push_back("unmapped: " + title);
            } else if (event.type == ConfigureNotify && event.xconfigure.event == event.xconfigure.window) {
                std::pair size{ event.xconfigure.width, event.xconfigure.height };
                auto& known = sizes[event.xconfigure.window];
                if (known == size)
                    continue;
                known = size;
                if (auto title = title_of(event.xconfigure.window); !title.empty())
                    lines.push_back("resized: " + title + " " + std::to_string(size.first) + "x"
                        + std::to_string(size.second));
            } else if (event.type == ClientMessage) {
                auto title = title_of(event.xclient.window);
                std::ostringstream window;
                window << "0x" << std::hex << event.xclient.window;
                lines.push_back("asked the window manager: " + (title.empty() ? window.str() : title) + " "
                    + request_text(event.xclient));
            }
        }
    }
};

X11WindowWatcher::X11WindowWatcher(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

X11WindowWatcher::~X11WindowWatcher() = default;

std::unique_ptr<X11WindowWatcher> X11WindowWatcher::open()
{
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display)
        return nullptr;
    // Windows that vanish while they are looked at are no error of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = DefaultRootWindow(impl->display);
    // What is mapped already is where counting starts.
    impl->watch(root, false);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(impl->display, root, &root_return, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            impl->watch(children[i], false);
        if (children)
            XFree(children);
    }
    XSync(impl->display, False);
    return std::unique_ptr<X11WindowWatcher>(new X11WindowWatcher(std::move(impl)));
}

int X11WindowWatcher::maps_of(const std::string& title)
{
    m_impl->read_events();
    auto it = m_impl->maps.find(title);
    return it == m_impl->maps.end() ? 0 : it->second;
}

void X11WindowWatcher::note(const std::string& step)
{
    // Everything the server sent before this moment is in the queue after a round trip.
    XSync(m_impl->display, False);
    m_impl->read_events();
    m_impl->lines.push_back("test: " + step);
}

std::string X11WindowWatcher::record()
{
    XSync(m_impl->display, False);
    m_impl->read_events();
    std::string text;
    for (const auto& line : m_impl->lines)
        text += "  " + line + "\n";
    return text;
}

int X11WindowWatcher::lines_with(const std::string& text)
{
    XSync(m_impl->display, False);
    m_impl->read_events();
    return static_cast<int>(std::count_if(m_impl->lines.begin(), m_impl->lines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

} // namespace velmorin::test_support
