/*
 * Checks that with DISPLAY unset the desktop still opens. Each unavailable part reports itself
 * once on stderr while opening, and after that every call gives an empty or failed answer without
 * printing anything.
 */
#include "platform/key_names.h"
#include "platform/linux_desktop.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

using namespace velmorin;
using velmorin::test_support::ScopedEnvironment;

TEST(LinuxDesktop, WithoutAnX11DisplayEachPartSaysSoOnceAndAnswersNothing)
{
    ScopedEnvironment environment;
    environment.set("DISPLAY", std::nullopt);
    testing::internal::CaptureStderr();
    // GtkMainLoop::Absent gives the clipboard a reason of its own, separate from the missing
    // display.
    Desktop desktop = open_desktop(GtkMainLoop::Absent);
    std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(said,
        "desktop: keyboard polling unavailable: no X11 display\n"
        "desktop: key sending unavailable: no X11 display\n"
        "desktop: window tracking unavailable: no X11 display\n"
        "desktop: clipboard unavailable: GTK is not running\n");

    // Capturing again means any message printed by the calls themselves, rather than by opening,
    // would make the last check fail.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(desktop.keyboard->pressed_keys().empty());
    const KeyInput paste[] = { { vk::CONTROL, false }, { vk::V, false } };
    desktop.keys->send(paste);
    EXPECT_EQ(desktop.windows->foreground_window(), 0);
    EXPECT_FALSE(desktop.windows->active_window_info());
    EXPECT_FALSE(desktop.clipboard->read_text());
    EXPECT_FALSE(desktop.clipboard->write_text("text"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
