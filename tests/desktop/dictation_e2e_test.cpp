// One whole dictation with the real program, on a private X11 desktop and a private audio
// server (scripts/test runs this under tests/audio_device/with-audio-server and
// tests/desktop/with-x11): the shortcut held with xdotool, speech from espeak-ng through the
// virtual microphone, a speech engine that answers only when it hears voiced audio, and a text
// field of the test's own that must receive the text while the user's clipboard comes back.

#include "desktop_tools.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "modules/settings/app_stats.h"
#include "platform/child_process.h"
#include "support/stored_history.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <functional>
#include <future>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path BUILD_DIR = fs::path(VELMORIN_FAKES_DIR) / ".." / "..";
// What the listening stand-in answers once it has heard enough speech.
const std::string PHRASE = "The listening engine heard you speak.";
const std::string EARLIER_CLIPBOARD = "what the user had copied before";

fs::path tool(const char* name)
{
    g_autofree char* found = g_find_program_in_path(name);
    return found ? fs::path(found) : fs::path(name);
}

// Runs a tool to its end (ended after a generous deadline) and gives its standard output.
std::string run_tool(const char* name, std::vector<std::string> arguments,
    const Environment& environment = inherited_environment())
{
    auto child = spawn_child(
        { .program = tool(name), .arguments = std::move(arguments), .environment = environment });
    if (!child || !(*child)->wait_for_exit(60s))
        return {};
    std::string output = (*child)->stdout_text();
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::string clipboard_text()
{
    return run_tool("xclip", { "-selection", "clipboard", "-o" });
}

// The file hard-linked where possible (the program finds its side programs beside its own
// path, so a symbolic link would not do), else copied.
void place(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::create_directories(to.parent_path());
    fs::create_hard_link(from, to, error);
    if (error)
        fs::copy_file(from, to);
}

// A GTK window with one text field, run on a thread of its own: every GTK call of this process
// happens there. Like the user's editor, it owns the clipboard at first.
class TargetWindow {
public:
    explicit TargetWindow(std::string clipboard)
    {
        std::promise<void> shown;
        auto has_shown = shown.get_future();
        m_thread = std::thread([this, clipboard = std::move(clipboard), shown = std::move(shown)]() mutable {
            gtk_init(nullptr, nullptr);
            GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(window), m_title.c_str());
            gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
            GtkWidget* entry = gtk_entry_new();
            gtk_container_add(GTK_CONTAINER(window), entry);
            g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* field, gpointer self) {
                auto* target = static_cast<TargetWindow*>(self);
                std::lock_guard lock(target->m_mutex);
                target->m_text = gtk_entry_get_text(GTK_ENTRY(field));
            }),
                this);
            gtk_widget_show_all(window);
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clipboard.c_str(), -1);
            shown.set_value();
            gtk_main();
            gtk_widget_destroy(window);
        });
        has_shown.wait();
        wait_until([this] {
            m_window_id = run_tool("xdotool", { "search", "--name", "^" + m_title + "$" });
            return !m_window_id.empty();
        });
    }
    ~TargetWindow()
    {
        g_idle_add(
            +[](gpointer) {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        m_thread.join();
    }

    // Empty when the window never appeared.
    const std::string& window_id() const { return m_window_id; }
    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    const std::string m_title = "Dictation target " + std::to_string(::getpid());
    std::thread m_thread;
    std::string m_window_id;
    mutable std::mutex m_mutex;
    std::string m_text;
};

// Keys held down through xdotool until released; a failing test leaves none held on the display.
class HeldKeys {
public:
    explicit HeldKeys(std::string keys)
        : m_keys(std::move(keys))
    {
        run_tool("xdotool", { "keydown", m_keys });
    }
    ~HeldKeys() { release(); }
    void release()
    {
        if (!m_keys.empty())
            run_tool("xdotool", { "keyup", m_keys });
        m_keys.clear();
    }

private:
    std::string m_keys;
};

std::string tail(const std::string& text, size_t length = 4000)
{
    return text.size() > length ? text.substr(text.size() - length) : text;
}

class DictationOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs a display and an audio server "
                            "(tests/audio_device/with-audio-server tests/desktop/with-x11 ...)";
        // Onboarded, no polish and no clean-up: the engine's text is the text pasted.
        write_file(home.home() / ".velmorin" / "config.json",
            R"({"hotkey":"Meta+Alt","model_size":"small","smart_cleanup":false,"language":"en",)"
            R"("input_device":"Default","theme":"dark","accent_color":"#007aff","has_onboarded":true,)"
            R"("auto_launch":false,"use_gpu":false,"llm_model":"auto","writing_style":"auto",)"
            R"("dictation_sounds":true,"ai_polish":false,"personal_style":"casual","work_style":"professional",)"
            R"("email_style":"full","other_style":"polished","auto_cleanup":"light","guided_tour_completed":true})");
        write_file(home.home() / ".velmorin" / "ggml-small.bin", "ggml speech model of the stand-in");

        // The program with its side program in the bin folder beside it.
        fs::path app = home.root() / "app";
        place(BUILD_DIR / "src" / "velmorin", app / "velmorin");
        place(fs::path(VELMORIN_FAKES_DIR) / "whisper-cli-listening", app / "bin" / "whisper-cli");

        // A runtime folder of its own, so its single-instance socket meets no other instance.
        fs::path runtime = home.root() / "runtime";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        Environment environment = inherited_environment();
        environment["XDG_RUNTIME_DIR"] = runtime.string();
        auto started = spawn_child({ .program = app / "velmorin", .environment = environment });
        ASSERT_TRUE(started) << started.error().message;
        program = std::move(*started);
    }

    std::string program_output() const
    {
        return program
            ? "stdout:\n" + tail(program->stdout_text()) + "\nstderr:\n" + tail(program->stderr_text())
            : std::string();
    }

    TempHome home;
    std::unique_ptr<Child> program;
};

TEST_F(DictationOnDesktop, HeldShortcutTypesTheSpeechIntoTheWindowInFrontAndGivesTheClipboardBack)
{
    // The microphone is open once the program's recording stream is connected.
    ASSERT_TRUE(wait_until(
        [] {
            return !run_tool("pactl", { "list", "short", "source-outputs" }).empty();
        },
        60s))
        << program_output();
    // The dashboard shows itself once its page has loaded; let it do so before the target takes
    // the focus, so it does not take it away later. Without a page it never shows, which is fine.
    wait_until(
        [] {
            return run_tool("xdotool", { "search", "--onlyvisible", "--name", "^Velmorin Dashboard$" }) != "";
        },
        PAGE_DEADLINE);

    TargetWindow target(EARLIER_CLIPBOARD);
    ASSERT_FALSE(target.window_id().empty());
    ASSERT_TRUE(wait_until([] { return clipboard_text() == EARLIER_CLIPBOARD; })) << clipboard_text();
    ASSERT_TRUE(wait_until([&] {
        run_tool("xdotool", { "windowactivate", "--sync", target.window_id() });
        return run_tool("xdotool", { "getactivewindow" }) == target.window_id();
    }));

    HeldKeys shortcut("super+alt");
    Environment into_microphone = inherited_environment();
    into_microphone["PULSE_SINK"] = "micsink";
    run_tool("espeak-ng", { "-s", "150", "Please write this sentence into the window in front." },
        into_microphone);
    shortcut.release();

    ASSERT_TRUE(wait_until([&] { return target.text() == PHRASE; }, 60s))
        << "field holds \"" << target.text() << "\"\n"
        << program_output();
    EXPECT_TRUE(wait_until([] { return clipboard_text() == EARLIER_CLIPBOARD; })) << clipboard_text();

    // After the paste: the history row, the statistics, the latency line; the recording is gone.
    ASSERT_TRUE(wait_until([] { return load_stats().sessions_count == 1; })) << program_output();
    auto rows = stored_history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, PHRASE);
    EXPECT_EQ(rows[0].raw_text, std::nullopt);
    EXPECT_FALSE(rows[0].is_ai_edited);
    AppStats stats = load_stats();
    EXPECT_EQ(stats.total_words, 6u);
    std::string this_program = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(stats.app_usage, (std::unordered_map<std::string, std::uint64_t>{ { this_program, 6 } }));

    std::string log = read_file(logs_dir() / "latency.log");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(log, line,
        std::regex(
            R"(^\d+ \[LATENCY BREAKDOWN\] T2-T1 \(Whisper Raw\): (\d+)ms \| T4-T3 \(AI Polish\): 0ms \| )"
            R"(T5-T0 \(Total Post-Speech\): (\d+)ms \[Engine: CPU \| Whisper: small \| Audio: (\d+\.\d)s\]\n)")))
        << log;
    // The whole run holds the engine's time and the paste's fixed waits (80 + 15 ms).
    EXPECT_GE(std::stoul(line[2]), std::stoul(line[1]) + 95) << line[0];
    EXPECT_GE(std::stod(line[3]), 0.5) << line[0];
    EXPECT_TRUE(wait_until([] {
        std::error_code error;
        return !fs::exists(data_dir() / "temp", error) || fs::is_empty(data_dir() / "temp", error);
    }));
}

} // namespace
