#include "shell/bridge.h"
#include "shell/http_client.h"
#include "shell/loop_thread.h"
#include "shell/single_instance.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

using namespace std::chrono_literals;

int connect_to(const std::filesystem::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstance, ALaterLaunchAsksTheRunningOneToShowAndHandsOver)
{
    TempHome home;
    const auto path = home.root() / "instance.sock";
    LoopThread loop;
    std::atomic<int> shown{ 0 };
    auto first = loop.run([&] { return SingleInstance::acquire(path, [&] { ++shown; }); });
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));

    for (int launch = 1; launch <= 2; ++launch) {
        auto later = SingleInstance::acquire(path, [] { FAIL() << "the later launch must not listen"; });
        ASSERT_TRUE(later);
        EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*later));
        // The answer comes after the running instance has shown its window.
        EXPECT_EQ(shown.load(), launch);
    }
    loop.run([&] { std::get<0>(*first).reset(); });
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SingleInstance, ASocketLeftByACrashedRunIsReplaced)
{
    TempHome home;
    const auto path = home.root() / "instance.sock";
    {
        // Bound and closed without unlinking, as a killed process leaves it.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    LoopThread loop;
    auto acquired = loop.run([&] { return SingleInstance::acquire(path, [] {}); });
    ASSERT_TRUE(acquired);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*acquired));
    loop.run([&] { std::get<0>(*acquired).reset(); });

    write_file(path, "not a socket");
    auto refused = SingleInstance::acquire(path, [] {});
    EXPECT_FALSE(refused);
}

TEST(SingleInstance, APeerThatTricklesItsRequestDelaysNothingAndIsDroppedInTime)
{
    TempHome home;
    const auto path = home.root() / "instance.sock";
    LoopThread loop;
    std::atomic<int> shown{ 0 };
    auto acquired = loop.run([&] { return SingleInstance::acquire(path, [&] { ++shown; }); });
    ASSERT_TRUE(acquired);
    // The bridge shares the main thread with the socket.
    BridgeHandlers handlers;
    handlers.program_command = [](CommandCall call) {
        call.reply(CommandReply::success("pong"));
        return true;
    };
    static const EmbeddedAssetTable NO_ASSETS{ {}, "" };
    auto bridge = loop.run(
        [&] { return Bridge::start(NO_ASSETS, ui_access_rules(), std::move(handlers), { "main" }); });
    ASSERT_TRUE(bridge);
    std::optional<std::string> key = (*bridge)->window_secret("main");

    // One byte a second, never a line break.
    int slow = connect_to(path);
    ASSERT_GE(slow, 0);
    std::atomic<bool> stop{ false };
    std::thread trickle([&] {
        for (char byte : std::string("show show")) {
            if (stop || ::send(slow, &byte, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(1s);
        }
    });

    // A loop that waited on the peer would answer only once the peer's five seconds are up and
    // it is cut off. So each answer must come while the peer is still connected: an order, not
    // a time, and the answers have seconds to spare however loaded the machine.
    const auto connected = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    int answered = 0;
    while (answered < 2 || std::chrono::steady_clock::now() - connected < 1500ms) {
        auto reply = test_support::http_request("POST",
            "http://127.0.0.1:" + std::to_string((*bridge)->port()) + "/ipc/ping",
            { "Authorization: Bearer " + *key }, "{}");
        EXPECT_EQ(reply.body, "\"pong\"");
        pollfd cut_off{ slow, POLLIN, 0 };
        bool peer_connected = ::poll(&cut_off, 1, 0) == 0;
        EXPECT_TRUE(peer_connected) << "answered only after the peer was cut off, " << answered
                                    << " answers before";
        if (!peer_connected)
            break;
        ++answered;
        std::this_thread::sleep_for(100ms);
    }
    // A real later launch still gets through beside it.
    auto later = SingleInstance::acquire(path, [] {});
    ASSERT_TRUE(later);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*later));
    EXPECT_EQ(shown.load(), 1);

    // The trickling peer is cut off once its time is up: it reads the end of the stream, or a
    // reset when the cut caught one of its bytes still unread on the other side.
    pollfd hung_up{ slow, POLLIN, 0 };
    EXPECT_EQ(::poll(&hung_up, 1, 20'000), 1);
    char byte = 0;
    const ssize_t got = ::recv(slow, &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET))
        << "recv gave " << got << ": " << std::strerror(errno);
    stop = true;
    trickle.join();
    ::close(slow);
    EXPECT_EQ(shown.load(), 1);
    loop.run([&] {
        bridge.value().reset();
        std::get<0>(*acquired).reset();
    });
}

TEST(SingleInstance, AConnectStormLeavesTheLoopToItsOtherSourcesBetweenBatches)
{
    TempHome home;
    const auto path = home.root() / "instance.sock";
    LoopThread loop;
    std::atomic<int> shown{ 0 };
    auto acquired = loop.run([&] { return SingleInstance::acquire(path, [&] { ++shown; }); });
    ASSERT_TRUE(acquired);

    // Later launches that connect and go at once, from several threads, as fast as the socket
    // takes them: there is always a connection waiting.
    constexpr int STORM_THREADS = 8;
    constexpr int CONNECTS_PER_THREAD = 1000;
    std::atomic<int> connected{ 0 };

    // Another source of the listener's priority, ready on every pass of the loop: it notes the
    // most connections that came in between two of its runs.
    struct Watch {
        std::atomic<int>& connected;
        int last = 0;
        std::atomic<int> runs{ 0 };
        std::atomic<int> largest_batch{ 0 };
    } watch{ connected };
    GSource* other = g_idle_source_new();
    g_source_set_priority(other, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        other,
        [](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            int now = watch->connected.load();
            watch->largest_batch = std::max(watch->largest_batch.load(), now - watch->last);
            watch->last = now;
            ++watch->runs;
            return G_SOURCE_CONTINUE;
        },
        &watch, nullptr);
    loop.run([&] { g_source_attach(other, loop.context()); });

    std::vector<std::thread> storm;
    for (int thread = 0; thread < STORM_THREADS; ++thread) {
        storm.emplace_back([&] {
            for (int i = 0; i < CONNECTS_PER_THREAD; ++i) {
                int fd = connect_to(path);
                if (fd >= 0) {
                    ++connected;
                    ::close(fd);
                }
            }
        });
    }
    for (auto& thread : storm)
        thread.join();
    loop.run([&] {
        g_source_destroy(other);
        g_source_unref(other);
    });

    EXPECT_EQ(connected.load(), STORM_THREADS * CONNECTS_PER_THREAD);
    EXPECT_GT(watch.runs.load(), 0);
    // A wake takes a bounded batch; between two runs of the other source come at most two
    // wakes' batches, what the listen backlog holds and the connects still on their way. An
    // accept loop that drains the socket takes the storm's thousands in few wakes.
    EXPECT_LT(watch.largest_batch.load(), 128) << watch.runs.load() << " runs";

    // The socket still serves a real later launch.
    auto later = SingleInstance::acquire(path, [] {});
    ASSERT_TRUE(later);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*later));
    EXPECT_EQ(shown.load(), 1);
    loop.run([&] { std::get<0>(*acquired).reset(); });
}

} // namespace
