#include "desktop_tools.h"

#include "support/spawn_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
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

std::string screen_pixel(int x, int y)
{
    return command_output("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y)
        + " +repage -format '%[pixel:p{0,0}]' info:");
}

pid_t start_program(const TempHome& home, const fs::path& errors)
{
    static const fs::path program = fs::path(VELMORIN_FAKES_DIR) / ".." / ".." / "src" / "velmorin";
    std::vector<std::string> variables = { "HOME=" + home.home().string(),
        "XDG_DATA_HOME=" + home.data_home().string(), "XDG_RUNTIME_DIR=" + home.root().string() };
    for (auto& variable : inherited({ "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE", "PATH" }))
        variables.push_back(variable);
    return spawn_process({ program.string() }, variables, {}, errors);
}

void ProgramOnDisplayTest::SetUp()
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under tests/desktop/with-x11)";
    write_file(config_file(), onboarded_config_json());
    before_start();
    if (HasFatalFailure())
        return;
    program = start_program(home, errors_file());
    ASSERT_GT(program, 0);
}

void ProgramOnDisplayTest::TearDown()
{
    if (program > 0) {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
    }
}

bool ProgramOnDisplayTest::running()
{
    return ::waitpid(program, nullptr, WNOHANG) == 0;
}

} // namespace velmorin::test_support
