#pragma once

// What the tests of the real program on the private X11 desktop share: running the
// program in a throw-away home, and asking the X tools about its windows.

#include "support/temp_home.h"
#include "x11_window_watcher.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/types.h>

namespace velmorin::test_support {

// For what waits on a web view: its start, its layout at a new size, a round trip through the
// page. A user's first test run starts the web process from a cold disk cache on a busy machine.
inline constexpr std::chrono::seconds PAGE_DEADLINE{ 120 };

// Settings with first-run setup and the tour complete, so the overlay is shown and no
// hosted dialog covers the dashboard.
std::string onboarded_config_json();

// Standard output of a shell command line (tools only; never the program under test).
std::string command_output(const std::string& command);

// "Name: value" lines of xwininfo for the window with that title, or empty when none.
std::string window_info(const std::string& title);
std::string info_value(const std::string& info, const std::string& name);
std::string window_id(const std::string& info);

// The colour of one screen pixel, as ImageMagick names it ("srgb(21,22,28)").
std::string screen_pixel(int x, int y);

// The port the program's bridge listens on, or empty while it listens on none.
std::string bridge_port(pid_t program);

// Starts the built program in `home`, with the display and its standard error in `errors`.
pid_t start_program(const TempHome& home, const std::filesystem::path& errors);

// The real program on the display, first-run setup complete, in a throw-away home; skipped
// without a display. Killed when the test ends; a failed test first prints what the display
// saw, the windows' state, a screenshot's path and the program's standard error (where the
// page's console messages go too).
class ProgramOnDisplayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs after the settings are written and before the program starts.
    virtual void before_start() { }

    std::filesystem::path config_file() const { return home.home() / ".velmorin" / "config.json"; }
    std::filesystem::path errors_file() const { return home.root() / "stderr.txt"; }
    bool running();

    // xdotool with these arguments, noted in the watcher's record.
    void xdotool(const std::string& arguments);
    // A left click at (x, y) inside the window, noted by `what` it aims at.
    void click(const std::string& window_id, int x, int y, const std::string& what);

    TempHome home;
    pid_t program = 0;
    std::unique_ptr<X11WindowWatcher> watcher;

private:
    void print_failure_record();
};

} // namespace velmorin::test_support
