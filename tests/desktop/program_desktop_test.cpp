// The real program on a private X11 desktop (tests/desktop/with-x11): windows, flags,
// second launch, painted page, no tray host.

#include "support/spawn_process.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

const fs::path PROGRAM = fs::path(VELMORIN_FAKES_DIR) / ".." / ".." / "src" / "velmorin";

std::string command_output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    return text;
}

// "Name: value" lines of xwininfo for the window with that title, or empty when none.
std::string window_info(const std::string& title)
{
    return command_output("xwininfo -name '" + title + "'");
}

std::string info_value(const std::string& info, const std::string& name)
{
    auto at = info.find(name + ":");
    if (at == std::string::npos)
        return {};
    auto start = info.find_first_not_of(' ', at + name.size() + 1);
    return info.substr(start, info.find('\n', start) - start);
}

std::string window_id(const std::string& info)
{
    auto at = info.find("Window id: ");
    return at == std::string::npos ? std::string() : info.substr(at + 11, info.find(' ', at + 11) - at - 11);
}

pid_t start_program(const TempHome& home, const fs::path& errors)
{
    std::vector<std::string> variables = { "HOME=" + home.home().string(),
        "XDG_DATA_HOME=" + home.data_home().string(), "XDG_RUNTIME_DIR=" + home.root().string() };
    for (auto& variable : inherited({ "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE", "PATH" }))
        variables.push_back(variable);
    return spawn_process({ PROGRAM.string() }, variables, {}, errors);
}

class ProgramOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under tests/desktop/with-x11)";
        // First-run setup complete, so the overlay is shown.
        write_file(home.home() / ".velmorin" / "config.json",
            R"({"hotkey":"Meta+Alt","model_size":"small","smart_cleanup":true,"language":"auto",)"
            R"("input_device":"Default","theme":"dark","accent_color":"#007aff","has_onboarded":true,)"
            R"("auto_launch":false,"use_gpu":false,"llm_model":"phi-3-mini.gguf","writing_style":"professional",)"
            R"("dictation_sounds":false,"ai_polish":false,"personal_style":"casual","work_style":"professional",)"
            R"("email_style":"full","other_style":"polished","auto_cleanup":"light","guided_tour_completed":true})");
        program = start_program(home, home.root() / "stderr.txt");
        ASSERT_GT(program, 0);
    }

    void TearDown() override
    {
        if (program > 0) {
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
        }
    }

    bool running() { return ::waitpid(program, nullptr, WNOHANG) == 0; }

    TempHome home;
    pid_t program = 0;
};

TEST_F(ProgramOnDesktop, ShowsBothWindowsWithTheirFlagsAndComesBackOnASecondLaunch)
{
    ASSERT_TRUE(wait_until([] { return info_value(window_info("Velmorin"), "Map State") == "IsViewable"; }))
        << read_file(home.root() / "stderr.txt");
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
    ASSERT_TRUE(wait_until(
        [] { return info_value(window_info("Velmorin Dashboard"), "Map State") == "IsViewable"; }));
    auto main = window_info("Velmorin Dashboard");
    EXPECT_EQ(info_value(main, "Width"), "1120");
    EXPECT_EQ(info_value(main, "Height"), "740");
    auto hints = command_output("xprop -id " + window_id(main) + " WM_NORMAL_HINTS _MOTIF_WM_HINTS");
    EXPECT_NE(hints.find("minimum size: 960 by 640"), std::string::npos) << hints;

    // Painted: the content sheet's dark surface colour inside the dashboard.
    int x = std::stoi(info_value(main, "Absolute upper-left X")) + 560;
    int y = std::stoi(info_value(main, "Absolute upper-left Y")) + 400;
    auto pixel = [&] {
        return command_output("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y)
            + " +repage -format '%[pixel:p{0,0}]' info:");
    };
    EXPECT_TRUE(wait_until([&] { return pixel() == "srgb(30,32,41)"; })) << pixel();

    // A later launch ends at once and brings the minimized dashboard back.
    command_output("xdotool windowminimize " + window_id(main));
    ASSERT_TRUE(wait_until(
        [] { return info_value(window_info("Velmorin Dashboard"), "Map State") != "IsViewable"; }));
    pid_t second = start_program(home, home.root() / "second-stderr.txt");
    int status = -1;
    ::waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait_until(
        [] { return info_value(window_info("Velmorin Dashboard"), "Map State") == "IsViewable"; }));

    // No tray host here: a warning, and the program runs on.
    EXPECT_NE(read_file(home.root() / "stderr.txt").find("tray:"), std::string::npos);
    EXPECT_TRUE(running());
}

} // namespace
