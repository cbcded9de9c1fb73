/*
 * Helpers for tests that run the built program on an X display. They run X and network tools
 * through command_output and pick fields out of the text those tools print. ProgramOnDisplayTest
 * writes the onboarded settings, opens a window watcher, runs the before_start hook, then spawns
 * the program with an environment scoped to the temporary home; TearDown kills and reaps it.
 * Before that, a failed test prints a record: the watcher's log, each window's geometry and state,
 * the bridge's TCP connections, a screenshot path and the tail of standard error.
 */
#include "desktop_tools.h"

#include "support/spawn_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmorin::test_support {

namespace fs = std::filesystem;

std::string onboarded_config_json()
{
    return read_file(fs::path(VELMORIN_SOURCE_DIR) / "tests" / "fixtures" / "onboarded_config.json");
}

std::string command_output(const std::string& command)
{
    std::string text;
    // The tool's standard error is discarded by the appended redirection; if popen fails, the
    // result is simply empty.
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        // fgets reads at most 511 characters per call, so longer lines arrive in pieces and are
        // joined here.
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    return text;
}

std::string window_info(const std::string& title)
{
    return command_output("xwininfo -name '" + title + "'");
}

std::string info_value(const std::string& info, const std::string& name)
{
    // Only the first "name:" counts, so "Width" gives the value of the "Width:" line.
    auto at = info.find(name + ":");
    if (at == std::string::npos)
        return {};
    // Skips the spaces after the colon: "  Width: 800\n" gives "800"; with no newline after it,
    // substr takes the rest of the text.
    auto start = info.find_first_not_of(' ', at + name.size() + 1);
    return info.substr(start, info.find('\n', start) - start);
}

std::string window_id(const std::string& info)
{
    auto at = info.find("Window id: ");
    // 11 is the length of "Window id: "; the id ends at the next space, so "Window id: 0x1a00003
    // \"Velmorin\"" gives "0x1a00003".
    return at == std::string::npos ? std::string() : info.substr(at + 11, info.find(' ', at + 11) - at - 11);
}

std::string screen_pixel(int x, int y)
{
    // +repage drops the crop offset, so p{0,0} is the pixel at (x, y).
    return command_output("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y)
        + " +repage -format '%[pixel:p{0,0}]' info:");
}

std::string bridge_port(pid_t program)
{
    std::string listening = command_output("ss -tlnpH");
    // The trailing comma keeps pid=12 from matching a line of pid=123.
    std::string owner = "pid=" + std::to_string(program) + ",";
    std::string port;
    std::istringstream lines(listening);
    for (std::string line; std::getline(lines, line);) {
        // Only loopback listeners of this process count; if several match, the last one read wins.
        if (line.find(owner) == std::string::npos || line.find("127.0.0.1:") == std::string::npos)
            continue;
        auto at = line.find("127.0.0.1:") + 10;
        port = line.substr(at, line.find(' ', at) - at);
    }
    return port;
}

pid_t start_program(const TempHome& home, const fs::path& errors)
{
    static const fs::path program = fs::path(VELMORIN_FAKES_DIR) / ".." / ".." / "src" / "velmorin";
    // Home, data and runtime folders all point into the temporary home, so the program's files and
    // runtime state stay there.
    std::vector<std::string> variables = { "HOME=" + home.home().string(),
        "XDG_DATA_HOME=" + home.data_home().string(), "XDG_RUNTIME_DIR=" + home.root().string() };
    // Only these variables are inherited from the test's environment.
    for (auto& variable : inherited({ "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE", "PATH" }))
        variables.push_back(variable);
    return spawn_process({ program.string() }, variables, {}, errors);
}

void ProgramOnDisplayTest::SetUp()
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under tests/desktop/with-x11)";
    // The settings must exist before launch, because the program reads them when it starts.
    write_file(config_file(), onboarded_config_json());
    watcher = X11WindowWatcher::open();
    ASSERT_TRUE(watcher) << "cannot open the display";
    before_start();
    // If the hook failed fatally, the program is never started; program stays 0, so TearDown kills
    // nothing.
    if (HasFatalFailure())
        return;
    program = start_program(home, errors_file());
    ASSERT_GT(program, 0);
}

void ProgramOnDisplayTest::TearDown()
{
    if (HasFailure() && watcher)
        print_failure_record();
    // waitpid after SIGKILL reaps the child, so no zombie is left.
    if (program > 0) {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
    }
}

bool ProgramOnDisplayTest::running()
{
    // With WNOHANG, waitpid returns 0 only while the child is still alive.
    return ::waitpid(program, nullptr, WNOHANG) == 0;
}

void ProgramOnDisplayTest::xdotool(const std::string& arguments)
{
    // The step is noted before it runs, so the record shows it ahead of the window events it
    // causes.
    watcher->note("xdotool " + arguments);
    command_output("xdotool " + arguments);
}

void ProgramOnDisplayTest::click(const std::string& window_id, int x, int y, const std::string& what)
{
    auto at = std::to_string(x) + " " + std::to_string(y);
    watcher->note("click " + what + " at " + at);
    // With --window, the coordinates are relative to that window, not to the screen.
    command_output("xdotool mousemove --window " + window_id + " " + at + " click 1");
}

// Tells a click sent too early, one the page or the program dropped, and a request the window
// manager ignored apart: the window manager sees every window request the program makes.
void ProgramOnDisplayTest::print_failure_record()
{
    std::string text = "What the display saw, in order, with the test's steps:\n" + watcher->record();
    text += "The program's windows now:\n";
    for (const char* title : { "Velmorin Dashboard", "Velmorin" }) {
        auto info = window_info(title);
        text += std::string("  ") + title + ": ";
        if (info.empty()) {
            text += "none\n";
            continue;
        }
        text += info_value(info, "Width") + "x" + info_value(info, "Height") + " at "
            + info_value(info, "Absolute upper-left X") + "," + info_value(info, "Absolute upper-left Y")
            + ", " + info_value(info, "Map State") + ", "
            + command_output("xprop -id " + window_id(info) + " _NET_WM_STATE");
    }
    // A request of the page that was never answered shows here, with what waits in its socket:
    // both ends of each connection to the bridge, not the rest of the machine's.
    std::string port = bridge_port(program);
    text += "The program's TCP connections:\n"
        + (port.empty()
                ? std::string("  none listening\n")
                : command_output("ss -tnoH state all '( sport = :" + port + " or dport = :" + port + " )'"));
    // What the page shows is its state as far as the test can see it.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path screenshot = fs::path(VELMORIN_FAKES_DIR).parent_path() / "desktop-failures"
        / (std::string(test->test_suite_name()) + "." + test->name() + ".png");
    std::error_code error;
    // The error_code overloads report failure instead of throwing inside TearDown.
    fs::create_directories(screenshot.parent_path(), error);
    command_output("import -window root '" + screenshot.string() + "'");
    text += "The screen: " + (fs::exists(screenshot, error) ? screenshot.string() : "no screenshot") + "\n";
    std::string errors = read_file(errors_file());
    // Only the last 4000 characters are kept, marked with a leading "...".
    if (errors.size() > 4000)
        errors = "..." + errors.substr(errors.size() - 4000);
    text += "The program's standard error, with the page's console messages:\n" + errors;
    std::cerr << text << std::endl;
}

} // namespace velmorin::test_support
