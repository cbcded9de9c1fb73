#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace velmorin {

namespace {

// The error handler is process-wide: it drops errors on our own connections and hands every
// other one (GTK's display) to the handler that was there before.
struct X11ErrorFilter {
    std::mutex mutex;
    std::vector<Display*> ours;
    XErrorHandler previous = nullptr;
    bool installed = false;
};

X11ErrorFilter& error_filter()
{
    static X11ErrorFilter filter;
    return filter;
}

int filter_x_error(Display* display, XErrorEvent* event)
{
    auto& filter = error_filter();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(filter.mutex);
        if (std::find(filter.ours.begin(), filter.ours.end(), display) != filter.ours.end())
            return 0;
        previous = filter.previous;
    }
    return previous ? previous(display, event) : 0;
}

void add_to_error_filter(Display* display)
{
    auto& filter = error_filter();
    bool install = false;
    {
        std::lock_guard lock(filter.mutex);
        filter.ours.push_back(display);
        install = !filter.installed;
        filter.installed = true;
    }
    // Once, from the thread that opens the first connection (start-up, after GTK has opened its
    // display), so the handler found here is GTK's or Xlib's own.
    if (install) {
        XErrorHandler previous = XSetErrorHandler(filter_x_error);
        std::lock_guard lock(filter.mutex);
        filter.previous = previous;
    }
}

void remove_from_error_filter(Display* display)
{
    auto& filter = error_filter();
    std::lock_guard lock(filter.mutex);
    // One entry only: a connection opened meanwhile may have been given the same address.
    if (auto found = std::find(filter.ours.begin(), filter.ours.end(), display); found != filter.ours.end())
        filter.ours.erase(found);
}

} // namespace

void prepare_x11_threads()
{
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

Result<std::unique_ptr<X11Connection>> X11Connection::open()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return Error{ "no X11 display" };
    prepare_x11_threads();
    Display* display = XOpenDisplay(name);
    if (!display)
        return Error{ std::string("cannot open X11 display ") + name };
    add_to_error_filter(display);
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display)
    : m_display(display)
{
}

X11Connection::~X11Connection()
{
    XCloseDisplay(m_display);
    remove_from_error_filter(m_display);
}

} // namespace velmorin
