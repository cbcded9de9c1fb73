#include "x11_map_watcher.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <map>
#include <set>

namespace velmorin::test_support {

struct X11MapWatcher::Impl {
    Display* display = nullptr;
    // Title to the number of maps of windows that carried it when mapped.
    std::map<std::string, int> maps;
    std::set<Window> watched;

    ~Impl()
    {
        if (display)
            XCloseDisplay(display);
    }

    // Structure events of the window itself (its maps), and of its children: the window
    // manager reparents clients into frames that are children of the root.
    void watch(Window window)
    {
        if (watched.insert(window).second)
            XSelectInput(display, window, StructureNotifyMask | SubstructureNotifyMask);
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

    void read_events()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify)
                watch(event.xcreatewindow.window);
            else if (event.type == ReparentNotify)
                watch(event.xreparent.window);
            // Each map arrives once on the window itself and once more on its parent.
            else if (event.type == MapNotify && event.xmap.event == event.xmap.window)
                ++maps[title_of(event.xmap.window)];
        }
    }
};

X11MapWatcher::X11MapWatcher(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

X11MapWatcher::~X11MapWatcher() = default;

std::unique_ptr<X11MapWatcher> X11MapWatcher::open()
{
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display)
        return nullptr;
    // Windows that vanish while they are looked at are no error of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = DefaultRootWindow(impl->display);
    impl->watch(root);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(impl->display, root, &root_return, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            impl->watch(children[i]);
        if (children)
            XFree(children);
    }
    XSync(impl->display, False);
    return std::unique_ptr<X11MapWatcher>(new X11MapWatcher(std::move(impl)));
}

int X11MapWatcher::maps_of(const std::string& title)
{
    m_impl->read_events();
    auto it = m_impl->maps.find(title);
    return it == m_impl->maps.end() ? 0 : it->second;
}

} // namespace velmorin::test_support
