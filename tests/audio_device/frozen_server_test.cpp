// The real program, without a display, beside a sound server that accepts connections and
// never answers: the page's calls are still answered.
#include "headless_program.h"
#include "private_sound_server.h"
#include "shell/http_client.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace velmorin::test_support;
using namespace std::chrono_literals;

TEST(FrozenSoundServer, TheDeviceListIsEmptyAfterTheQuerysDeadlineAndTheBridgeKeepsAnswering)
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
        // The query gives up after 0.8 s; without that deadline it waits on the frozen server for
        // good and the request runs into its 30 s. The margin is for a loaded machine, not a target.
        EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

        auto version = http_request("POST", base + "/ipc/get_app_version", headers, "{}");
        EXPECT_EQ(version.status, 200);
        EXPECT_EQ(version.body, "\"1.1.9\"");
    }
    EXPECT_NE(program.errors().find("Failed to get audio devices: the sound server did not answer in time"),
        std::string::npos)
        << program.errors();
}
