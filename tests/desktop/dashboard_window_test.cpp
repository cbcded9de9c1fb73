// The dashboard in the real program's WebKitGTK window on a private X11 desktop
// (tests/desktop/with-x11): shown once and themed, driven by its own title bar, reloading
// its data when the window gets the focus.

#include "desktop_tools.h"
#include "modules/models/hardware_recommendation.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace velmorin::test_support;

namespace {

const std::string DASHBOARD = "Velmorin Dashboard";
// --bg-app of the dark theme: the title bar and the frame around the content sheet.
const std::string DARK_APP_BACKGROUND = "srgb(21,22,28)";
// --bg-surface of the dark theme: the content sheet.
const std::string DARK_SHEET = "srgb(30,32,41)";
const std::string WHITE = "srgb(255,255,255)";

struct WindowBox {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
};

WindowBox dashboard_box()
{
    auto info = window_info(DASHBOARD);
    return { window_id(info), std::stoi(info_value(info, "Absolute upper-left X")),
        std::stoi(info_value(info, "Absolute upper-left Y")), std::stoi(info_value(info, "Width")) };
}

bool dashboard_viewable()
{
    return info_value(window_info(DASHBOARD), "Map State") == "IsViewable";
}

std::string net_wm_state(const std::string& id)
{
    return command_output("xprop -id " + id + " _NET_WM_STATE");
}

// The title bar's buttons are 44 by 34 pixels at its right end: minimize, maximize, close.
constexpr int BUTTON_WIDTH = 44;
constexpr int BUTTON_HEIGHT = 34;
// The rows around the buttons' icons, clear of the bar's bottom border.
constexpr int ICON_TOP = 5;
constexpr int ICON_ROWS = 24;

// Each of the three buttons at the title bar's right end shows its icon there, so more than one
// colour: only a page laid out at the window's present width draws them there.
bool title_buttons_drawn(const WindowBox& box)
{
    std::string counts = command_output("import -window root -crop " + std::to_string(3 * BUTTON_WIDTH) + "x"
        + std::to_string(ICON_ROWS) + "+" + std::to_string(box.x + box.width - 3 * BUTTON_WIDTH) + "+"
        + std::to_string(box.y + ICON_TOP) + " +repage -crop " + std::to_string(BUTTON_WIDTH) + "x"
        + std::to_string(ICON_ROWS) + " -format '%k\\n' info:");
    std::istringstream lines(counts);
    int drawn = 0;
    for (std::string line; std::getline(lines, line);)
        drawn += std::atoi(line.c_str()) > 1 ? 1 : 0;
    return drawn == 3;
}

class DashboardWindow : public ProgramOnDisplayTest {
protected:
    // Waits until the page has painted its dark frame at the title bar's left end.
    bool painted()
    {
        return wait_until(
            [&] {
                auto box = dashboard_box();
                return screen_pixel(box.x + 300, box.y + 10) == DARK_APP_BACKGROUND;
            },
            PAGE_DEADLINE);
    }

    // Waits until the window is `width` wide and the page is laid out at that width: a click
    // sent earlier reaches a page that has no button there yet.
    bool laid_out_at(int width)
    {
        return wait_until(
            [&] {
                auto box = dashboard_box();
                return box.width == width && title_buttons_drawn(box);
            },
            PAGE_DEADLINE);
    }

    void click_title_button(int from_right, const std::string& what)
    {
        auto box = dashboard_box();
        click(box.id, box.width - BUTTON_WIDTH / 2 - BUTTON_WIDTH * from_right, BUTTON_HEIGHT / 2, what);
    }

    // Minimizes the window and activates it again until `done` holds. WebKitGTK tells the page
    // of a focus change only once the program's main loop has run between the loss and the gain:
    // a program too busy to take the minimize before the activation sees both in one go, and its
    // page sees no change at all. So each round leaves the program longer in between.
    bool refocus_until(const std::string& id, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + PAGE_DEADLINE;
        std::chrono::milliseconds pause{ 250 };
        while (std::chrono::steady_clock::now() < deadline) {
            xdotool("windowminimize " + id);
            if (!wait_until([] { return !dashboard_viewable(); }, PAGE_DEADLINE))
                return false;
            std::this_thread::sleep_for(pause);
            xdotool("windowactivate " + id);
            if (!wait_until(dashboard_viewable, PAGE_DEADLINE))
                return false;
            // A loaded machine can take many seconds for the load's five calls and the save; a
            // further round only loads once more.
            if (wait_until(done, std::chrono::seconds(10) + pause))
                return true;
            pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(8));
        }
        return false;
    }
};

TEST_F(DashboardWindow, IsMappedOnceThemedAndFollowsItsTitleBarButtons)
{
    ASSERT_TRUE(wait_until([&] { return watcher->maps_of(DASHBOARD) > 0; }, PAGE_DEADLINE));
    // The page asked to be shown only after it applied the theme: the window shows the dark
    // frame and never a white page.
    auto box = dashboard_box();
    std::string first = screen_pixel(box.x + 300, box.y + 10);
    EXPECT_NE(first, WHITE);
    ASSERT_TRUE(painted()) << screen_pixel(box.x + 300, box.y + 10);
    EXPECT_EQ(watcher->maps_of(DASHBOARD), 1);

    ASSERT_TRUE(laid_out_at(1120));
    click_title_button(1, "Maximize");
    ASSERT_TRUE(wait_until(
        [&] { return net_wm_state(box.id).find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos; },
        PAGE_DEADLINE))
        << net_wm_state(box.id);
    // Maximized, the same place holds "Restore".
    ASSERT_TRUE(laid_out_at(1280));
    click_title_button(1, "Restore");
    ASSERT_TRUE(wait_until(
        [&] { return net_wm_state(box.id).find("MAXIMIZED") == std::string::npos; }, PAGE_DEADLINE))
        << net_wm_state(box.id);

    ASSERT_TRUE(laid_out_at(1120));
    click_title_button(2, "Minimize");
    ASSERT_TRUE(wait_until([] { return !dashboard_viewable(); }, PAGE_DEADLINE));
    xdotool("windowactivate " + box.id);
    ASSERT_TRUE(wait_until(dashboard_viewable));

    // Close hides the window; the program lives on in the tray.
    ASSERT_TRUE(laid_out_at(1120));
    click_title_button(0, "Close");
    EXPECT_TRUE(wait_until([] { return !dashboard_viewable(); }, PAGE_DEADLINE));
    EXPECT_TRUE(running());
}

// A press on the title bar asks the program to move the window. Held, the window follows the
// pointer until the release; released before the request arrives, as in the first click of a
// double click, it moves nothing and leaves the second click to the page, which maximizes.
TEST_F(DashboardWindow, ItsTitleBarMovesTheWindowWhileHeldAndADoubleClickMaximizesIt)
{
    ASSERT_TRUE(wait_until(dashboard_viewable, PAGE_DEADLINE));
    ASSERT_TRUE(painted());
    ASSERT_TRUE(laid_out_at(1120));
    auto start = dashboard_box();
    xdotool("mousemove --window " + start.id + " 500 17 mousedown 1");
    ASSERT_TRUE(wait_until([&] { return watcher->lines_with("_NET_WM_MOVERESIZE") > 0; }, PAGE_DEADLINE));
    // Far from where the move began, one way: the screen's edges hold a window back a little.
    watcher->note("move the pointer");
    int step = 0;
    bool moved = wait_until(
        [&] {
            int offset = 100 + 40 * (++step % 2);
            command_output("xdotool mousemove " + std::to_string(start.x + 500 + offset) + " "
                + std::to_string(start.y + 17 + offset));
            auto now = dashboard_box();
            return now.x != start.x || now.y != start.y;
        },
        PAGE_DEADLINE);
    xdotool("mouseup 1");
    ASSERT_TRUE(moved);

    // Away from where the drag began: GTK would count a press at the same place of the window as a
    // second click, though the window has moved.
    watcher->note("double-click the title bar");
    command_output("xdotool mousemove --window " + start.id + " 600 17 click --repeat 2 --delay 250 1");
    EXPECT_TRUE(wait_until(
        [&] { return net_wm_state(start.id).find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos; },
        PAGE_DEADLINE))
        << net_wm_state(start.id);
}

// The program's established connections on its bridge port, seen from the program's side.
std::size_t bridge_connections(pid_t program)
{
    std::string port = bridge_port(program);
    if (port.empty())
        return 0;
    std::string established = command_output("ss -tnH state established '( sport = :" + port + " )'");
    return static_cast<std::size_t>(std::count(established.begin(), established.end(), '\n'));
}

// The reload's calls reach the program, each on a connection that ends with its answer: only the
// windows' event streams stay open on the bridge.
TEST_F(DashboardWindow, ReloadsItsDataWhenTheWindowGetsTheFocus)
{
    if (velmorin::detect_gpu().dedicated)
        GTEST_SKIP()
            << "the reload is seen through the GPU correction, which needs a machine without a dedicated GPU";
    ASSERT_TRUE(wait_until(dashboard_viewable, PAGE_DEADLINE));
    ASSERT_TRUE(painted());
    // The dashboard's and the overlay's.
    EXPECT_TRUE(wait_until([&] { return bridge_connections(program) == 2; }, PAGE_DEADLINE))
        << bridge_connections(program);
    auto box = dashboard_box();

    // GPU use switched on behind the page's back: only a new load sees it, and switches it off.
    std::string config = onboarded_config_json();
    config.replace(config.find(R"("use_gpu": false)"), 16, R"("use_gpu": true)");
    write_file(config_file(), config);
    EXPECT_TRUE(refocus_until(
        box.id, [&] { return read_file(config_file()).find(R"("use_gpu":false)") != std::string::npos; }))
        << read_file(config_file()) << "viewable: " << dashboard_viewable()
        << "\nactive: " << command_output("xprop -root _NET_ACTIVE_WINDOW") << "dashboard: " << box.id;
    EXPECT_TRUE(wait_until([&] { return bridge_connections(program) == 2; }, PAGE_DEADLINE))
        << bridge_connections(program);
}

TEST_F(DashboardWindow, KeepsTheSidebarCollapsedAcrossARestart)
{
    ASSERT_TRUE(wait_until(dashboard_viewable, PAGE_DEADLINE));
    ASSERT_TRUE(painted());
    // Inside the sidebar when it is expanded, in the content sheet's left padding (where no
    // view draws) when it is collapsed.
    auto sidebar_or_sheet = [] {
        auto box = dashboard_box();
        return screen_pixel(box.x + 86, box.y + 400);
    };
    EXPECT_EQ(sidebar_or_sheet(), DARK_APP_BACKGROUND);
    click(dashboard_box().id, 210, 68, "Collapse sidebar");
    ASSERT_TRUE(wait_until([&] { return sidebar_or_sheet() == DARK_SHEET; }, PAGE_DEADLINE))
        << sidebar_or_sheet();

    // Quit through the sidebar's own button, as a user would, and start again.
    click(dashboard_box().id, 34, 706, "Quit");
    ASSERT_TRUE(wait_until([&] { return !running(); }, PAGE_DEADLINE));
    watcher->note("start the program again");
    program = start_program(home, errors_file());
    ASSERT_TRUE(wait_until(dashboard_viewable, PAGE_DEADLINE));
    ASSERT_TRUE(painted());
    EXPECT_TRUE(wait_until([&] { return sidebar_or_sheet() == DARK_SHEET; }, PAGE_DEADLINE))
        << sidebar_or_sheet();
}

// The settings' shortcut button records keys typed on the X server, so the desktop's layout
// decides what WebKitGTK tells the page; the page must save the names the hotkey thread gives
// those keys, and a saved shortcut, held, starts a recording.
TEST_F(DashboardWindow, RecordsShortcutsUnderTheHotkeyThreadsKeyNames)
{
    struct UsLayoutAfterwards {
        ~UsLayoutAfterwards() { command_output("setxkbmap us"); }
    } restore;
    ASSERT_TRUE(wait_until(dashboard_viewable, PAGE_DEADLINE));
    ASSERT_TRUE(painted());
    auto id = dashboard_box().id;
    // The sidebar's "Settings"; the open dialog dims the content sheet beside it.
    click(id, 78, 660, "Settings");
    ASSERT_TRUE(wait_until([&] { return screen_pixel(1100, 300) != DARK_SHEET; }, PAGE_DEADLINE));

    struct Shortcut {
        const char* layout;
        const char* keys;
        const char* saved;
    };
    // On a German layout the key that types "z" sits where US keyboards have "y", and Shift+2
    // and Shift+6 type '"' and '&', which WebKitGTK reports as the US keys of those characters.
    const Shortcut shortcuts[] = { { "us", "ctrl+1", "CTRL+Key1" }, { "us", "alt+Up", "ALT+Up" },
        { "us", "ctrl+space", "CTRL+Space" }, { "de", "ctrl+z", "CTRL+Z" }, { "de", "shift+2", "SHIFT+Key2" },
        { "de", "shift+6", "SHIFT+Key6" } };
    for (const auto& shortcut : shortcuts) {
        command_output(std::string("setxkbmap ") + shortcut.layout);
        auto stored = [&] {
            return read_file(config_file()).find(std::string(R"("hotkey":")") + shortcut.saved + "\"")
                != std::string::npos;
        };
        // A click that lands while the dialog still moves misses the button: try again.
        bool saved = false;
        for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
            click(id, 893, 138, "Change shortcut");
            xdotool(std::string("key --clearmodifiers ") + shortcut.keys);
            saved = wait_until(stored, std::chrono::seconds(30));
        }
        EXPECT_TRUE(saved) << shortcut.layout << " " << shortcut.keys << ": " << read_file(config_file());
    }

    // The last one, held, starts a recording: the overlay widens.
    auto pill_width = [] { return info_value(window_info("Velmorin"), "Width"); };
    xdotool("keydown shift+6");
    EXPECT_TRUE(wait_until([&] { return pill_width() == "210"; }, PAGE_DEADLINE)) << pill_width();
    xdotool("keyup shift+6");
    EXPECT_TRUE(wait_until([&] { return pill_width() != "210"; }, PAGE_DEADLINE)) << pill_width();
}

class DashboardWindowWithHistory : public DashboardWindow {
protected:
    void before_start() override
    {
        // Imported into history.db at start, as an older version's history file is.
        write_file(home.home() / ".velmorin" / "history.json",
            R"([{"timestamp": 1715000000, "text": "Copied from the real window: नमस्ते"}])");
    }
};

TEST_F(DashboardWindowWithHistory, CopiesAnEntryOntoTheXClipboard)
{
    ASSERT_TRUE(wait_until(dashboard_viewable, PAGE_DEADLINE));
    ASSERT_TRUE(painted());
    auto id = dashboard_box().id;
    const std::string text = "Copied from the real window: नमस्ते";
    auto copied = [&] { return command_output("xclip -selection clipboard -o") == text; };
    // The sidebar's "History" item, then the keyboard: past "Styles", "Settings", "Quit",
    // "Clear All" and the search field to the first entry's copy button. A key press is a
    // user's gesture, which WebKit asks for before it writes the clipboard. While the old view
    // is still leaving, its buttons are in the way: once the history view stands, the same
    // steps from the "History" item reach the copy button. A miss may have opened a dialog
    // (Return on "Clear All"), which keeps the focus until Escape closes it.
    bool done = false;
    for (int attempt = 0; attempt < 4 && !done; ++attempt) {
        if (attempt > 0)
            xdotool("key Escape");
        click(id, 120, 203, "History");
        xdotool("key --delay 50 Tab Tab Tab Tab Tab Tab Return");
        done = wait_until(copied, std::chrono::seconds(30));
    }
    EXPECT_TRUE(done) << command_output("xclip -selection clipboard -o");
}

} // namespace
