#pragma once

// Counts how often top-level windows of a given title are mapped, seen from a second
// connection to the X display. Start it before the program, so no window escapes it.

#include <memory>
#include <string>

namespace velmorin::test_support {

class X11MapWatcher {
public:
    // None when the display cannot be opened.
    static std::unique_ptr<X11MapWatcher> open();
    ~X11MapWatcher();

    // Reads the events that have arrived and answers how many times a window titled
    // `title` has been mapped so far.
    int maps_of(const std::string& title);

private:
    struct Impl;
    explicit X11MapWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin::test_support
