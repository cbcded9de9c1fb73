// The desktop layer on a private X11 desktop (tests/desktop/with-x11): keys held with xdotool,
// an XTest paste into a GTK entry of this test's own window, the window in front, and the
// clipboard shared with xclip. As in the program, this (main) thread runs the GTK main loop
// and a worker thread calls the layer.

#include "modules/whisper/text_insertion.h"
#include "platform/child_process.h"
#include "platform/key_names.h"
#include "platform/linux/clipboard_gtk.h"
#include "platform/linux/main_thread_call.h"
#include "platform/linux_desktop.h"
#include "shell/gtk_windows.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "x11_window_watcher.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) break headers read after it.
#include <gdk/gdkx.h>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs an X11 tool to its end.
ToolRun run_tool(const std::string& tool, std::vector<std::string> arguments)
{
    auto child = spawn_child({ .program = "/usr/bin/" + tool,
        .arguments = std::move(arguments),
        .environment = inherited_environment() });
    if (!child)
        return {};
    int status = (*child)->wait();
    return { status, (*child)->stdout_text() };
}

// xclip taking the clipboard with a file's content as `type`, once it holds it; it serves it
// until it is destroyed or another program takes the clipboard.
std::unique_ptr<Child> xclip_offer(const fs::path& file, const std::string& type)
{
    auto child = spawn_child({ .program = "/usr/bin/xclip",
        .arguments = { "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string() },
        .environment = inherited_environment() });
    if (!child)
        return nullptr;
    EXPECT_TRUE(wait_until([&] {
        return run_tool("xclip", { "-selection", "clipboard", "-t", "TARGETS", "-o" }).output
            == "TARGETS\n" + type + "\n";
    })) << "xclip did not take the clipboard";
    return std::move(*child);
}

struct TestWindow {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    WindowHandle handle = 0;
};

// A 3x2 image with every channel, transparency included.
ClipboardImage sample_image()
{
    ClipboardImage image{ 3, 2, {} };
    for (std::uint8_t i = 0; i < 6; ++i)
        image.rgba.insert(image.rgba.end(),
            { std::uint8_t(40 * i), std::uint8_t(255 - 30 * i), std::uint8_t(7 * i),
                std::uint8_t(i == 4 ? 0 : 255 - i) });
    return image;
}

ClipboardImage decode_png(const std::string& bytes)
{
    ClipboardImage image;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr)
        && gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
        image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        if (gdk_pixbuf_get_n_channels(pixbuf) == 4) {
            for (std::uint32_t y = 0; y < image.height; ++y)
                image.rgba.insert(
                    image.rgba.end(), pixels + y * stride, pixels + y * stride + image.width * 4);
        }
    }
    g_object_unref(loader);
    return image;
}

class DesktopLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under tests/desktop/with-x11)";
        prepare_desktop_threads();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        desktop = open_desktop(GtkMainLoop::Runs);
    }

    // Runs `body` on a worker thread while this thread runs the GTK main loop.
    void with_main_loop(const std::function<void()>& body)
    {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        std::thread worker([&] {
            body();
            g_main_loop_quit(loop);
        });
        g_main_loop_run(loop);
        worker.join();
        g_main_loop_unref(loop);
    }

    // From the worker: runs `task` on the main thread and waits for it.
    template <typename T> T on_main(std::function<T()> task)
    {
        auto result = call_on_main_thread<T>(
            main_thread, [&task] { return Result<T>(task()); }, 20s);
        EXPECT_TRUE(result) << result.error().message;
        return result ? *result : T{};
    }

    // From the worker: a shown window with one text entry, once it is realized.
    TestWindow open_window(const std::string& title)
    {
        return on_main<TestWindow>([title] {
            TestWindow made;
            made.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(made.window), title.c_str());
            gtk_window_set_default_size(GTK_WINDOW(made.window), 300, 80);
            made.entry = gtk_entry_new();
            gtk_container_add(GTK_CONTAINER(made.window), made.entry);
            gtk_widget_show_all(made.window);
            made.handle
                = static_cast<WindowHandle>(gdk_x11_window_get_xid(gtk_widget_get_window(made.window)));
            return made;
        });
    }

    bool becomes_foreground(WindowHandle handle)
    {
        return wait_until([&] { return desktop.windows->foreground_window() == handle; });
    }

    std::thread::id main_thread = std::this_thread::get_id();
    Desktop desktop;
};

// The shell's windows with one window, `label`, showing an empty page.
std::shared_ptr<GtkWindows> shell_window(std::string_view label, std::string_view title)
{
    WindowDefinition definition;
    definition.label = label;
    definition.title = title;
    const WindowDefinition definitions[] = { definition };
    return GtkWindows::create(definitions, [](std::string_view) { return std::string("about:blank"); }, {});
}

std::vector<std::string> names(const std::vector<HeldKey>& keys)
{
    std::vector<std::string> result;
    for (const auto& key : keys)
        result.emplace_back(key.name);
    return result;
}

} // namespace

// A Wayland compositor beside the X11 display (a socket that counts who knocks): GTK stays on
// X11, where the rest of the layer works.
TEST(DesktopStart, GtkStaysOnX11WhenWaylandIsThereToo)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under tests/desktop/with-x11)";
    if (gdk_display_get_default())
        GTEST_SKIP() << "GTK already runs in this process";
    TempHome home;
    const std::string path = (home.root() / "wayland-0").string();
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::atomic<int> knocks = 0;
    std::atomic<bool> done = false;
    std::thread doorkeeper([&] {
        while (!done) {
            pollfd ready{ listener, POLLIN, 0 };
            if (::poll(&ready, 1, 50) > 0) {
                if (int caller = ::accept(listener, nullptr, nullptr); caller >= 0) {
                    ++knocks;
                    ::close(caller);
                }
            }
        }
    });
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", home.root().string());
    environment.set("WAYLAND_DISPLAY", "wayland-0");

    prepare_desktop_threads();
    const bool started = gtk_init_check(nullptr, nullptr);
    done = true;
    doorkeeper.join();
    ::close(listener);
    ASSERT_TRUE(started);
    EXPECT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default()));
    EXPECT_EQ(knocks, 0);
}

TEST_F(DesktopLayer, HeldKeysAreSeenByTheirNamesInCodeOrder)
{
    struct Case {
        std::string keys; // as xdotool names them
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "super+alt", { "LMeta", "LAlt" } },
        { "alt", { "LAlt" } }, // not Meta as well, though the Alt key carries Meta
        { "ctrl+shift+space", { "Space", "LShift", "LControl" } },
        { "a+1+F9", { "Key1", "A", "F9" } },
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run_tool("xdotool", { "keydown", c.keys }).status, 0);
        std::vector<std::string> seen;
        EXPECT_TRUE(wait_until([&] {
            return (seen = names(desktop.keyboard->pressed_keys())) == c.expected;
        })) << c.keys
            << ": last saw " << testing::PrintToString(seen);
        ASSERT_EQ(run_tool("xdotool", { "keyup", c.keys }).status, 0);
        EXPECT_TRUE(wait_until([&] { return desktop.keyboard->pressed_keys().empty(); })) << c.keys;
    }
}

TEST_F(DesktopLayer, LetterKeysKeepTheirNamesWhenANonLatinLayoutComesFirst)
{
    struct LayoutBack {
        ~LayoutBack() { run_tool("setxkbmap", { "-layout", "us" }); }
    } layout_back;
    ASSERT_EQ(run_tool("setxkbmap", { "-layout", "ru,us" }).status, 0);
    ASSERT_EQ(run_tool("xdotool", { "keydown", "ctrl+d" }).status, 0);
    std::vector<std::string> seen;
    EXPECT_TRUE(wait_until([&] {
        return (seen = names(desktop.keyboard->pressed_keys()))
            == std::vector<std::string>{ "D", "LControl" };
    })) << "last saw "
        << testing::PrintToString(seen);
    ASSERT_EQ(run_tool("xdotool", { "keyup", "ctrl+d" }).status, 0);
}

// xdotool holds a right-hand modifier together with the left one, so XTest holds it here.
TEST_F(DesktopLayer, RightHandModifiersAreTheirOwnKeys)
{
    struct Case {
        std::uint8_t code;
        std::vector<std::string> expected;
    };
    const Case cases[] = { { 0xA5, { "RAlt" } }, { 0xA3, { "RControl" } }, { vk::RWIN, { "RMeta" } } };
    for (const auto& c : cases) {
        const KeyInput down[] = { { c.code, false } };
        const KeyInput up[] = { { c.code, true } };
        desktop.keys->send(down);
        std::vector<std::string> seen;
        EXPECT_TRUE(wait_until([&] {
            return (seen = names(desktop.keyboard->pressed_keys())) == c.expected;
        })) << c.expected.front()
            << ": last saw " << testing::PrintToString(seen);
        desktop.keys->send(up);
        EXPECT_TRUE(wait_until([&] { return desktop.keyboard->pressed_keys().empty(); }));
    }
}

TEST_F(DesktopLayer, ReleasesThenControlVPasteIntoTheWindowInFrontEvenWithAltStillHeld)
{
    with_main_loop([&] {
        TestWindow target = open_window("paste target");
        ASSERT_TRUE(becomes_foreground(target.handle));
        ASSERT_TRUE(desktop.clipboard->write_text("pasted \xE2\x9C\x93 text"));
        // The shortcut's Alt is still down when the paste is sent.
        ASSERT_EQ(run_tool("xdotool", { "keydown", "alt" }).status, 0);
        const KeyInput releases[] = { { vk::NEUTRAL, false }, { vk::NEUTRAL, true }, { vk::MENU, true },
            { vk::SHIFT, true }, { vk::LWIN, true, true }, { vk::RWIN, true, true }, { vk::CONTROL, true } };
        const KeyInput paste[]
            = { { vk::CONTROL, false }, { vk::V, false }, { vk::V, true }, { vk::CONTROL, true } };
        desktop.keys->send(releases);
        desktop.keys->send(paste);
        EXPECT_TRUE(wait_until([&] {
            return on_main<std::string>([&] {
                return std::string(gtk_entry_get_text(GTK_ENTRY(target.entry)));
            }) == "pasted \xE2\x9C\x93 text";
        }));
        EXPECT_TRUE(desktop.keyboard->pressed_keys().empty());
    });
}

TEST_F(DesktopLayer, TheWindowInFrontIsKnownByTitleAndProgram)
{
    with_main_loop([&] {
        const std::string title
            = "Velmorin \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 window";
        TestWindow window = open_window(title);
        ASSERT_TRUE(becomes_foreground(window.handle));
        auto info = desktop.windows->active_window_info();
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->title, title);
        EXPECT_EQ(info->app_name, fs::read_symlink("/proc/self/exe").filename().string());
    });
}

TEST_F(DesktopLayer, BringingToTheFrontSwitchesTheActiveWindow)
{
    with_main_loop([&] {
        TestWindow first = open_window("first");
        ASSERT_TRUE(becomes_foreground(first.handle));
        TestWindow second = open_window("second");
        ASSERT_TRUE(becomes_foreground(second.handle));

        desktop.windows->bring_to_front(first.handle);
        EXPECT_TRUE(becomes_foreground(first.handle));
        desktop.windows->bring_to_front(second.handle);
        EXPECT_TRUE(becomes_foreground(second.handle));

        // A window that is gone costs nothing but its request.
        desktop.windows->bring_to_front(0x7ffffff1);
        desktop.windows->cancel_mode(0x7ffffff1);
        EXPECT_EQ(desktop.windows->foreground_window(), second.handle);
    });
}

TEST_F(DesktopLayer, TheClipboardIsSharedWithOtherPrograms)
{
    TempHome home;
    with_main_loop([&] {
        Clipboard& clipboard = *desktop.clipboard;

        // Text both ways.
        ASSERT_TRUE(clipboard.write_text("from us \xE0\xA4\x95 \"quoted\"\nline"));
        EXPECT_EQ(run_tool("xclip", { "-selection", "clipboard", "-o" }).output,
            "from us \xE0\xA4\x95 \"quoted\"\nline");
        write_file(home.root() / "text.txt", "from xclip \xE2\x9C\x93");
        auto text_owner = xclip_offer(home.root() / "text.txt", "UTF8_STRING");
        EXPECT_TRUE(
            wait_until([&] { return clipboard.read_text().value_or("") == "from xclip \xE2\x9C\x93"; }));
        EXPECT_EQ(clipboard.start_read_snapshot()().text, "from xclip \xE2\x9C\x93");

        // An image both ways, as PNG.
        const ClipboardImage image = sample_image();
        ASSERT_TRUE(clipboard.write_image(image));
        auto png = run_tool("xclip", { "-selection", "clipboard", "-t", "image/png", "-o" });
        ASSERT_EQ(png.status, 0);
        EXPECT_EQ(decode_png(png.output), image);
        EXPECT_FALSE(clipboard.read_text());
        write_file(home.root() / "image.png", png.output);
        auto image_owner = xclip_offer(home.root() / "image.png", "image/png");
        auto read = clipboard.read_image();
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, image);
        auto snapshot = clipboard.start_read_snapshot()();
        EXPECT_FALSE(snapshot.text);
        EXPECT_EQ(snapshot.image, image);

        // Neither text nor image.
        write_file(home.root() / "other.bin", "opaque");
        auto other_owner = xclip_offer(home.root() / "other.bin", "application/x-velmorin-test");
        EXPECT_FALSE(clipboard.read_image());
        EXPECT_FALSE(clipboard.read_text());
        snapshot = clipboard.start_read_snapshot()();
        EXPECT_FALSE(snapshot.text || snapshot.image);

        // Emptied, whoever held it.
        ASSERT_TRUE(clipboard.empty());
        EXPECT_FALSE(clipboard.read_text());
        EXPECT_FALSE(clipboard.read_image());
        EXPECT_NE(run_tool("xclip", { "-selection", "clipboard", "-o" }).status, 0);
    });
}

// The paste trusts a read made ahead of it only while this count stays the same.
TEST_F(DesktopLayer, EveryChangeOfTheClipboardsOwnerIsCountedButReadsAreNot)
{
    TempHome home;
    with_main_loop([&] {
        Clipboard& clipboard = *desktop.clipboard;
        auto count = [&] { return clipboard.change_count(); };
        ASSERT_TRUE(count()) << "the display reports no selection changes";

        write_file(home.root() / "text.txt", "copied");
        auto before = *count();
        auto owner = xclip_offer(home.root() / "text.txt", "UTF8_STRING");
        ASSERT_TRUE(wait_until([&] { return *count() > before; }));
        before = *count();
        EXPECT_EQ(clipboard.read_text().value_or(""), "copied");
        EXPECT_EQ(*count(), before);

        ASSERT_TRUE(clipboard.write_text("ours"));
        EXPECT_TRUE(wait_until([&] { return *count() > before; }));
        before = *count();
        // Taking it again while holding it is a change too: what is on offer may differ.
        ASSERT_TRUE(clipboard.write_text("ours again"));
        EXPECT_TRUE(wait_until([&] { return *count() > before; }));
    });
}

// Carriage returns survive both ways, so the restore after a paste recognises its own text and
// hands the user's back unchanged: first from another program, then from this one.
TEST_F(DesktopLayer, TheUsersClipboardComesBackByteForByteAfterAPasteWithCarriageReturns)
{
    TempHome home;
    const std::string users = "user\r\nclip\r\n";
    write_file(home.root() / "users.txt", users);
    with_main_loop([&] {
        auto owner = xclip_offer(home.root() / "users.txt", "UTF8_STRING");
        const TextInsertion insertion{ desktop.clipboard, desktop.keys, desktop.windows };
        for (const std::string dictated : { "dictated\r\ntext", "dictated\rtext" }) {
            insert_text(insertion, dictated, 0);
            EXPECT_TRUE(wait_until([&] {
                return run_tool("xclip", { "-selection", "clipboard", "-t", "UTF8_STRING", "-o" }).output
                    == users;
            })) << "after pasting "
                << testing::PrintToString(dictated);
        }
        auto read = desktop.clipboard->read_text();
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, users);
    });
}

TEST_F(DesktopLayer, AClipboardCallFailsWhenTheMainLoopDoesNotRun)
{
    // Nothing runs the loop while the worker waits.
    auto clipboard = open_gtk_clipboard(std::chrono::milliseconds(200));
    Result<std::string> read = Error{ "not called" };
    std::thread worker([&] { read = clipboard->read_text(); });
    worker.join();
    EXPECT_FALSE(read);
}

TEST_F(DesktopLayer, TheProgramsWindowIsKnownToTheDesktopByItsNativeHandle)
{
    auto windows = shell_window(PILL_WINDOW, "pill");
    with_main_loop([&] {
        WindowHandle pill = windows->native_handle(PILL_WINDOW);
        EXPECT_NE(pill, 0);
        EXPECT_TRUE(becomes_foreground(pill));
        EXPECT_EQ(windows->native_handle(MAIN_WINDOW), 0);
    });
}

// The page asks for a move when the title bar is pressed. Asked once the button is up again (a
// click, on a busy machine), the window manager would move the window until the next click and
// take that click; asked while it is held, the window follows the pointer until the release.
TEST_F(DesktopLayer, AWindowMoveIsAskedOfTheWindowManagerOnlyWhileTheButtonIsHeld)
{
    auto watcher = X11WindowWatcher::open();
    ASSERT_TRUE(watcher);
    auto windows = shell_window(MAIN_WINDOW, "moved");
    struct ButtonUpAfterwards {
        ~ButtonUpAfterwards() { run_tool("xdotool", { "mouseup", "1" }); }
    } release;
    with_main_loop([&] {
        // A window with a web view maps once its web process has started: beside other builds
        // that took over 20 s, as the dashboard's start does; a window that never maps waits for ever.
        ASSERT_TRUE(wait_until([&] { return watcher->maps_of("moved") > 0; }, std::chrono::seconds(120)));
        // Once the program's requests have reached the server, the watcher has seen them.
        auto start_drag = [&] {
            on_main<bool>([&] {
                EXPECT_TRUE(windows->start_drag(MAIN_WINDOW));
                gdk_display_sync(gdk_display_get_default());
                return true;
            });
        };
        start_drag();
        EXPECT_EQ(watcher->lines_with("_NET_WM_MOVERESIZE"), 0) << watcher->record();

        std::string id = std::to_string(windows->native_handle(MAIN_WINDOW));
        run_tool("xdotool", { "mousemove", "--window", id, "40", "20", "mousedown", "1" });
        start_drag();
        EXPECT_EQ(watcher->lines_with("_NET_WM_MOVERESIZE"), 1) << watcher->record();
    });
}
