#pragma once

// What the tests of the real program on the private X11 desktop share: running the
// program in a throw-away home, and asking the X tools about its windows.

#include "support/temp_home.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>

namespace velmorin::test_support {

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

// Starts the built program in `home`, with the display and its standard error in `errors`.
pid_t start_program(const TempHome& home, const std::filesystem::path& errors);

// The real program on the display, first-run setup complete, in a throw-away home; skipped
// without a display. Killed when the test ends.
class ProgramOnDisplayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs after the settings are written and before the program starts.
    virtual void before_start() { }

    std::filesystem::path config_file() const { return home.home() / ".velmorin" / "config.json"; }
    std::filesystem::path errors_file() const { return home.root() / "stderr.txt"; }
    bool running();

    TempHome home;
    pid_t program = 0;
};

} // namespace velmorin::test_support
