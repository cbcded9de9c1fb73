/*
 * Tests the window commands and overlay placement against a fake window control that logs each
 * operation as a string, so each expectation compares the exact sequence of window calls. The
 * placement table checks centring, a bottom gap that grows with the monitor scale, and clamping of
 * oversized, invalid and overflowing sizes. The fixture puts the fake windows and an exit recorder
 * into an app handle. A helper invokes each command with call data carrying the calling window's
 * label.
 */
#include "lib/command_table.h"
#include "lib/overlay_placement.h"
#include "lib/setup_app.h"
#include "lib/window_commands.h"
#include "shell/fake_window_control.h"
#include "support/recording_event_sink.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

using Log = std::vector<std::string>;

// Worked row: a 210x36 overlay on a 1920x1080 monitor at scale 1.0 gives x=(1920-210)/2=855 and
// y=1080-36-68=976. The rows imply a 68-pixel gap at scale 1 that becomes 102 at 1.5, as in
// 1080-51-102=927.
TEST(OverlayPlacement, CentresAboveTheMonitorsBottomEdge)
{
    struct Case {
        MonitorInfo monitor;
        double width, height;
        PhysicalPosition expected;
    };
    // With width -50 and a NaN height both counting as 0, the expected point is 1920/2=960 and
    // 1080-68=1012.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { { 0, 0, 1920, 1080, 1.5 }, 76, 34, { 903, 927 } },
        { { 0, 0, 2560, 1440, 1.25 }, 76, 34, { 1232, 1313 } },
        { { 1920, 0, 1920, 1080, 1.0 }, 76, 34, { 2842, 978 } },
        { { 0, 0, 1920, 1080, 1.0 }, 210, 36, { 855, 976 } },
        { { 0, 0, 1920, 1080, 1.5 }, 210, 36, { 802, 924 } },
        { { 1920, 0, 1920, 1080, 1.0 }, 210, 36, { 2775, 976 } },
        // Too large for the monitor: both subtractions stop at 0.
        { { 0, 0, 50, 60, 1.0 }, 76, 34, { 0, 0 } },
        { { 100, 200, 1920, 1080, 1.0 }, 5000, 2000, { 100, 200 } },
        // A negative or unreadable size counts as 0.
        { { 0, 0, 1920, 1080, 1.0 }, -50, nan, { 960, 1012 } },
        // Results beyond the coordinate range are cut to its end.
        { { std::numeric_limits<std::int32_t>::max() - 10, 0, 1000, 1000, 1.0 }, 0, 0,
            { std::numeric_limits<std::int32_t>::max(), 932 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlay_position(c.monitor, c.width, c.height), c.expected)
            << c.monitor.x << "," << c.monitor.y << " " << c.monitor.width << "x" << c.monitor.height << "@"
            << c.monitor.scale << " " << c.width << "x" << c.height;
    }
    // to_physical multiplies by the scale, so 76*1.5 gives 114, and a result beyond the uint32
    // range saturates at its maximum.
    EXPECT_EQ(to_physical(76, 1.5), 114u);
    EXPECT_EQ(to_physical(34, 1.5), 51u);
    EXPECT_EQ(to_physical(1e20, 1.0), std::numeric_limits<std::uint32_t>::max());
}

class WindowCommands : public ::testing::Test {
protected:
    Result<Json> call(CommandFunction command, std::string label, Json arguments = Json::object())
    {
        // The command name is fixed as "command", which is why the error text below reads "command
        // `command`" and "command command".
        CommandCall call_data{ "command", std::move(arguments), false, std::move(label), {} };
        return command(call_data, app);
    }

    RecordingEventSink events;
    std::shared_ptr<FakeWindowControl> windows = std::make_shared<FakeWindowControl>();
    // The lambda runs during member initialisation and reads events and windows, so both must be
    // declared before app. exit_process only records the code, so exiting never ends the test
    // process.
    AppHandle app = [this] {
        AppHandle handle{ events, nullptr, nullptr };
        handle.windows = windows;
        handle.exit_process = [this](int code) { exit_codes.push_back(code); };
        return handle;
    }();
    std::vector<int> exit_codes;
};

TEST_F(WindowCommands, ActOnTheCallingWindowAndReplyNullDespiteFailures)
{
    struct Case {
        CommandFunction command;
        Log expected;
    };
    const Case cases[] = {
        { show_window, { "show main", "set_focus main" } },
        { close_window, { "close main" } },
        { minimize_window, { "minimize main" } },
        { toggle_maximize_window, { "maximize main" } },
        { start_window_drag, { "start_drag main" } },
    };
    for (const auto& c : cases) {
        // The fixture is shared across loop iterations, so the log is cleared to keep each case's
        // expectation to its own calls.
        windows->log.clear();
        auto reply = call(c.command, "main");
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, Json(nullptr));
        EXPECT_EQ(windows->log, c.expected);
    }
}

TEST_F(WindowCommands, ToggleMaximizeRestoresAMaximizedWindowAndLeavesItWhenUnsure)
{
    windows->maximized = true;
    ASSERT_TRUE(call(toggle_maximize_window, "main"));
    EXPECT_EQ(windows->log, Log{ "unmaximize main" });
    windows->log.clear();
    // With the maximized query failing, toggling issues no window call rather than guessing the
    // state.
    windows->fail_queries = true;
    ASSERT_TRUE(call(toggle_maximize_window, "main"));
    EXPECT_TRUE(windows->log.empty());
}

TEST_F(WindowCommands, ResizePillPlacesItOnItsMonitorAndRaisesItWhenVisible)
{
    windows->monitor = MonitorInfo{ 1920, 0, 1920, 1080, 1.0 };
    windows->visible = true;
    // The pill lands on the second monitor: x=1920+(1920-210)/2=2775, and y=1080-36-68=976.
    ASSERT_TRUE(call(resize_pill_window, "main", { { "width", 210 }, { "height", 36 } }));
    EXPECT_EQ(windows->log,
        (Log{ "set_shadow ruridi-pill off", "set_size ruridi-pill 210x36",
            "set_position ruridi-pill 2775,976", "show_topmost_without_focus ruridi-pill" }));

    // No monitor: resized where it is; hidden: not raised.
    windows->log.clear();
    // Without a monitor no set_position is issued, and a hidden pill is resized but not raised.
    windows->monitor.reset();
    windows->visible = false;
    ASSERT_TRUE(call(resize_pill_window, "main", { { "width", 76 }, { "height", 34 } }));
    EXPECT_EQ(windows->log, (Log{ "set_shadow ruridi-pill off", "set_size ruridi-pill 76x34" }));
}

TEST_F(WindowCommands, ArgumentErrorsComeFirstAndAMissingPillIsNoError)
{
    // Only width is reported although height is malformed too, so width is checked first. The
    // error comes before any window call, as the empty log shows.
    auto missing = call(resize_pill_window, "main", { { "height", "tall" } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
        "invalid args `width` for command `command`: command command missing required key width");
    // An integer is rejected where visible expects a boolean.
    auto wrong = call(set_pill_visibility, "main", { { "visible", 1 } });
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message.find("invalid args `visible`"), std::string::npos);
    EXPECT_TRUE(windows->log.empty());

    // Only "main" exists, so the pill window is absent, yet both commands still succeed and touch
    // nothing.
    windows->labels = { "main" };
    EXPECT_TRUE(call(resize_pill_window, "main", { { "width", 1 }, { "height", 1 } }));
    EXPECT_TRUE(call(set_pill_visibility, "main", { { "visible", true } }));
    EXPECT_TRUE(windows->log.empty());
}

TEST_F(WindowCommands, PillVisibilityShowsWithoutFocusOrHides)
{
    ASSERT_TRUE(call(set_pill_visibility, "main", { { "visible", true } }));
    ASSERT_TRUE(call(set_pill_visibility, "main", { { "visible", false } }));
    EXPECT_EQ(windows->log, (Log{ "show_topmost_without_focus ruridi-pill", "hide ruridi-pill" }));
}

TEST_F(WindowCommands, ExitAppEndsWithZeroAlsoWithoutAServerManager)
{
    ASSERT_TRUE(call(exit_app, "main"));
    EXPECT_EQ(exit_codes, std::vector<int>{ 0 });
}

TEST_F(WindowCommands, TrayAndSecondLaunchBringTheDashboardBack)
{
    // Menu ids are matched case-sensitively: "history" shows the dashboard while "History" below
    // does nothing.
    on_tray_menu(app, "history");
    EXPECT_EQ(windows->log, (Log{ "show main", "set_focus main" }));
    windows->log.clear();
    // A second launch also unminimizes the dashboard before showing and focusing it.
    on_second_instance(app);
    EXPECT_EQ(windows->log, (Log{ "unminimize main", "show main", "set_focus main" }));
    windows->log.clear();
    on_tray_menu(app, "History");
    EXPECT_TRUE(windows->log.empty());
    on_tray_menu(app, "quit");
    EXPECT_EQ(exit_codes, std::vector<int>{ 0 });
}

} // namespace
