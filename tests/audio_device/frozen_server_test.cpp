// The real program, without a display, beside a sound server that accepts connections and
// never answers: the page's calls are still answered.
#include "private_sound_server.h"
#include "shell/http_client.h"
#include "support/spawn_process.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace velmorin::test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path PROGRAM = fs::path(VELMORIN_FAKES_DIR) / ".." / ".." / "src" / "velmorin";

// The program on the sound server at `address`, its console in files of the home's folder.
class HeadlessProgram {
public:
    HeadlessProgram(const TempHome& home, const std::string& address)
        : m_output(home.root() / "stdout.txt")
        , m_errors(home.root() / "stderr.txt")
    {
        std::vector<std::string> variables
            = { "HOME=" + home.home().string(), "XDG_DATA_HOME=" + home.data_home().string(),
                  "XDG_RUNTIME_DIR=" + home.root().string(), "PULSE_SERVER=" + address };
        for (auto& variable : inherited({ "PATH" }))
            variables.push_back(variable);
        m_pid = spawn_process({ PROGRAM.string() }, variables, m_output, m_errors);
    }
    ~HeadlessProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // The main window's address, "http://127.0.0.1:PORT/#label=main&key=SECRET", once printed.
    std::string main_url() const
    {
        std::string url;
        wait_until([&] {
            std::string text = read_file(m_output);
            auto at = text.find("[Shell] main: ");
            if (at == std::string::npos)
                return false;
            auto end = text.find('\n', at);
            if (end == std::string::npos)
                return false;
            url = text.substr(at + 14, end - at - 14);
            return true;
        });
        return url;
    }

    std::string errors() const { return read_file(m_errors); }

private:
    fs::path m_output;
    fs::path m_errors;
    pid_t m_pid = 0;
};

} // namespace

TEST(FrozenSoundServer, TheDeviceListIsEmptyWithinASecondAndTheBridgeKeepsAnswering)
{
    PrivateSoundServer server;
    server.freeze();
    TempHome home;
    HeadlessProgram program(home, server.address());
    std::string url = program.main_url();
    ASSERT_FALSE(url.empty()) << program.errors();
    std::string base = url.substr(0, url.find("/#"));
    std::vector<std::string> headers
        = { "Authorization: Bearer " + url.substr(url.find("key=") + 4), "Content-Type: application/json" };

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto asked = std::chrono::steady_clock::now();
        auto devices = http_request("POST", base + "/ipc/get_audio_devices", headers, "{}");
        auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(devices.status, 200);
        EXPECT_EQ(devices.body, "[]");
        EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

        auto version = http_request("POST", base + "/ipc/get_app_version", headers, "{}");
        EXPECT_EQ(version.status, 200);
        EXPECT_EQ(version.body, "\"1.1.9\"");
    }
    EXPECT_NE(program.errors().find("Failed to get audio devices: the sound server did not answer in time"),
        std::string::npos)
        << program.errors();
}
