// The real program, without a display, under the loads a local program can put on its bridge:
// idle connections by the thousand with the descriptor limit of a common login, and request
// bodies far over what any command takes.
#include "headless_program.h"
#include "modules/db/history_db.h"
#include "private_sound_server.h"
#include "shell/bridge.h"
#include "shell/http_client.h"
#include "support/process_readings.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;

namespace {

// What the program's bridge answers at, and as which window.
struct BridgeAddress {
    std::string base;
    std::uint16_t port = 0;
    std::vector<std::string> headers;
};

BridgeAddress bridge_address(const std::string& url)
{
    BridgeAddress address;
    address.base = url.substr(0, url.find("/#"));
    address.port = static_cast<std::uint16_t>(std::stoi(address.base.substr(address.base.rfind(':') + 1)));
    address.headers
        = { "Authorization: Bearer " + url.substr(url.find("key=") + 4), "Content-Type: application/json" };
    return address;
}

// The test holds more connections than the program may: its own soft limit goes up to its hard one.
bool allow_descriptors(rlim_t wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// An answer that needed an idle connection to make room: half the idle time, 20 times the
// slowest seen beside a sanitizer build (a retry's pause, 0.2 s).
constexpr auto ROOM_MADE = 5s;

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Sends a request head and then `body_size` bytes of body, a mebibyte at a time, as long as the
// program takes them; gives the status of the answer.
long send_large_body(std::uint16_t port, const std::string& head, std::size_t body_size)
{
    RawConnection connection(port);
    if (!connection.connected() || !connection.send(head))
        return 0;
    const std::string block(1024 * 1024, 'x');
    for (std::size_t sent = 0; sent < body_size; sent += block.size()) {
        if (!connection.send(std::string_view(block).substr(0, std::min(block.size(), body_size - sent))))
            break;
    }
    return connection.read_response(60s);
}

} // namespace

TEST(BridgeUnderLoad, IdleConnectionsBeyondTheDescriptorLimitStopNothing)
{
    constexpr int IDLE = 1100;
    if (!allow_descriptors(IDLE + 200))
        GTEST_SKIP() << "the test itself may not open " << IDLE << " connections";
    PrivateSoundServer server;
    TempHome home;
    // The limits of a common login: the program cannot raise its soft limit above 1,024.
    HeadlessProgram program(home, server.address(), { "prlimit", "--nofile=1024:1024" });
    std::string url = program.main_url();
    ASSERT_FALSE(url.empty()) << program.errors();
    auto bridge = bridge_address(url);
    StreamingGet events(bridge.base + "/events", { bridge.headers[0] });
    auto config = http_request("POST", bridge.base + "/ipc/get_config", bridge.headers, "{}");
    ASSERT_EQ(config.status, 200);

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < IDLE; ++i) {
        idle.push_back(std::make_unique<RawConnection>(bridge.port));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }

    // A command on a new connection is answered at once: an idle connection makes room. Waiting
    // for the idle ones' 10 s would take that long, a listener that gave up the request's 30 s;
    // a loaded machine answers within a quarter of a second.
    auto asked = std::chrono::steady_clock::now();
    auto version = http_request("POST", bridge.base + "/ipc/get_app_version", bridge.headers, "{}");
    EXPECT_EQ(version.status, 200);
    EXPECT_LT(since(asked), ROOM_MADE) << since(asked).count() << " ms";
    // The window's event stream still carries events.
    auto saved = http_request(
        "POST", bridge.base + "/ipc/save_config", bridge.headers, R"({"config":)" + config.body + "}");
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_TRUE(events.wait_for("event: config-updated\n", 20)) << events.text();
    // The sound thread still gets its descriptors.
    auto devices = http_request("POST", bridge.base + "/ipc/get_audio_devices", bridge.headers, "{}");
    EXPECT_EQ(devices.status, 200);
    EXPECT_NE(devices.body.find("Test Tone"), std::string::npos) << devices.body;

    idle.clear();
    EXPECT_EQ(http_request("POST", bridge.base + "/ipc/get_app_version", bridge.headers, "{}").status, 200);
    StreamingGet second(bridge.base + "/events", { bridge.headers[0] });
    ASSERT_TRUE(wait_until([&] {
        http_request(
            "POST", bridge.base + "/ipc/save_config", bridge.headers, R"({"config":)" + config.body + "}");
        return second.wait_for("event: config-updated\n", 1);
    }));
    EXPECT_EQ(program.errors().find("wakeup pipe"), std::string::npos) << program.errors();
}

// With the descriptor limit of a tight login, connections held by the hundred take the bridge's
// share and no more: the program still opens its history for the page.
TEST(BridgeUnderLoad, HeldConnectionsLeaveTheProgramDescriptorsForItsOwnWork)
{
    constexpr int IDLE = 300;
    if (!allow_descriptors(IDLE + 200))
        GTEST_SKIP() << "the test itself may not open " << IDLE << " connections";
    PrivateSoundServer server;
    TempHome home;
    {
        std::filesystem::create_directories(home.home() / ".velmorin");
        auto history = HistoryDb::open(home.home() / ".velmorin" / "history.db");
        ASSERT_TRUE(history) << history.error().message;
        for (int i = 0; i < 5; ++i) {
            HistoryEntry entry;
            entry.text = "dictation " + std::to_string(i);
            entry.timestamp = 1'700'000'000 + static_cast<std::uint64_t>(i);
            ASSERT_TRUE((*history)->insert(entry));
        }
    }
    HeadlessProgram program(home, server.address(), { "prlimit", "--nofile=64:64" });
    std::string url = program.main_url();
    ASSERT_FALSE(url.empty()) << program.errors();
    auto bridge = bridge_address(url);

    // Silent, and with a head begun and held.
    for (const std::string& start :
        { std::string(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port) + "\r\n" }) {
        SCOPED_TRACE(start);
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < IDLE; ++i) {
            idle.push_back(std::make_unique<RawConnection>(bridge.port));
            ASSERT_TRUE(idle.back()->connected()) << i;
            idle.back()->send(start);
        }
        auto asked = std::chrono::steady_clock::now();
        auto history = http_request("POST", bridge.base + "/ipc/get_history", bridge.headers, "{}");
        EXPECT_EQ(history.status, 200) << history.body << "\n" << program.errors();
        EXPECT_LT(since(asked), ROOM_MADE) << since(asked).count() << " ms";
        for (int i = 0; i < 5; ++i)
            EXPECT_NE(history.body.find("dictation " + std::to_string(i)), std::string::npos) << history.body;
        EXPECT_LT(open_descriptors(program.pid()), 64u - 16u) << "descriptors with " << IDLE << " held";
    }

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            http_request("POST", bridge.base + "/ipc/get_app_version", bridge.headers, "{}").status, 200);
}

TEST(BridgeUnderLoad, RefusedBodiesLeaveTheMemoryAsItWas)
{
    PrivateSoundServer server;
    TempHome home;
    HeadlessProgram program(home, server.address());
    std::string url = program.main_url();
    ASSERT_FALSE(url.empty()) << program.errors();
    auto bridge = bridge_address(url);
    ASSERT_EQ(http_request("POST", bridge.base + "/ipc/get_app_version", bridge.headers, "{}").status, 200);

    const long peak_before = memory_kib(program.pid(), "VmHWM");
    ASSERT_GT(peak_before, 0);
    constexpr std::size_t BODY = 512 * 1024 * 1024;
    const std::string length = "Content-Length: " + std::to_string(BODY) + "\r\n";
    EXPECT_EQ(send_large_body(bridge.port,
                  "POST /ipc/save_config HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://evil.example\r\n"
                      + length + "\r\n",
                  BODY),
        403);
    EXPECT_EQ(send_large_body(bridge.port,
                  "POST /ipc/save_config HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port) + "\r\n"
                      + bridge.headers[0] + "\r\n" + length + "\r\n",
                  BODY),
        413);
    const long peak_after = memory_kib(program.pid(), "VmHWM");
    // The bodies were half a gibibyte each; what the program may have grown by is noise.
    EXPECT_LT(peak_after - peak_before, 64 * 1024) << peak_before << " KiB -> " << peak_after << " KiB";
    EXPECT_EQ(http_request("POST", bridge.base + "/ipc/get_app_version", bridge.headers, "{}").status, 200);
}
