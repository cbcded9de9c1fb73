#pragma once

// Watches the top-level windows of the X display from a second connection: how often a window
// of a given title is mapped, and, in order, what happened to titled windows (maps, unmaps, new
// sizes, requests to the window manager) with the test's own steps among them. Start it before
// the program, so no window escapes it.

#include <memory>
#include <string>

namespace velmorin::test_support {

class X11WindowWatcher {
public:
    // None when the display cannot be opened.
    static std::unique_ptr<X11WindowWatcher> open();
    ~X11WindowWatcher();

    // Reads the events that have arrived and answers how many times a window titled
    // `title` has been mapped so far.
    int maps_of(const std::string& title);

    // Adds a step of the test to the record, after everything the display did before it.
    void note(const std::string& step);

    // One line for each event and step so far.
    std::string record();
    // How many lines of the record hold `text`.
    int lines_with(const std::string& text);

private:
    struct Impl;
    explicit X11WindowWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin::test_support
