// The real program on a private X11 desktop (tests/desktop/with-x11): windows, flags,
// second launch, painted page, no tray host.

#include "desktop_tools.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace velmorin::test_support;

namespace {

using ProgramOnDesktop = ProgramOnDisplayTest;

TEST_F(ProgramOnDesktop, ShowsBothWindowsWithTheirFlagsAndComesBackOnASecondLaunch)
{
    ASSERT_TRUE(wait_until(
        [] { return info_value(window_info("Velmorin"), "Map State") == "IsViewable"; }, PAGE_DEADLINE));
    auto pill = window_info("Velmorin");
    EXPECT_EQ(info_value(pill, "Width"), "76");
    EXPECT_EQ(info_value(pill, "Height"), "34");
    auto screen_height = std::stoi(command_output("xdpyinfo | awk '/dimensions:/ {print $2}' | cut -dx -f2"));
    // Bottom-centre, 68 pixels above the screen's bottom edge (scale 1).
    EXPECT_EQ(std::stoi(info_value(pill, "Absolute upper-left Y")), screen_height - 34 - 68);
    auto pill_properties = command_output("xprop -id " + window_id(pill) + " _NET_WM_STATE WM_HINTS");
    for (const char* flag :
        { "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "accepts input or input focus: False" })
        EXPECT_NE(pill_properties.find(flag), std::string::npos) << flag << "\n" << pill_properties;

    // The dashboard's page shows its window once it has loaded its settings.
    ASSERT_TRUE(
        wait_until([] { return info_value(window_info("Velmorin Dashboard"), "Map State") == "IsViewable"; },
            PAGE_DEADLINE));
    auto main = window_info("Velmorin Dashboard");
    EXPECT_EQ(info_value(main, "Width"), "1120");
    EXPECT_EQ(info_value(main, "Height"), "740");
    auto hints = command_output("xprop -id " + window_id(main) + " WM_NORMAL_HINTS _MOTIF_WM_HINTS");
    EXPECT_NE(hints.find("minimum size: 960 by 640"), std::string::npos) << hints;

    // Painted: the content sheet's dark surface colour, in its left padding beside the
    // sidebar, where no view draws.
    int x = std::stoi(info_value(main, "Absolute upper-left X")) + 258;
    int y = std::stoi(info_value(main, "Absolute upper-left Y")) + 400;
    auto pixel = [&] { return screen_pixel(x, y); };
    EXPECT_TRUE(wait_until([&] { return pixel() == "srgb(30,32,41)"; }, PAGE_DEADLINE)) << pixel();

    // A later launch ends at once and brings the minimized dashboard back.
    xdotool("windowminimize " + window_id(main));
    ASSERT_TRUE(wait_until(
        [] { return info_value(window_info("Velmorin Dashboard"), "Map State") != "IsViewable"; }));
    watcher->note("launch the program a second time");
    pid_t second = start_program(home, home.root() / "second-stderr.txt");
    int status = -1;
    ::waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait_until(
        [] { return info_value(window_info("Velmorin Dashboard"), "Map State") == "IsViewable"; }));

    // No tray host here: a warning, and the program runs on.
    EXPECT_NE(read_file(errors_file()).find("tray:"), std::string::npos);
    EXPECT_TRUE(running());
}

} // namespace
