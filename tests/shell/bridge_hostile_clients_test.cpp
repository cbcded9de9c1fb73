// Clients that close what they opened, lie about their bodies, send them slowly or without end,
// or hold streams by the hundred: the bridge must free every connection and keep answering the page.

#include "shell/bridge_fixture.h"
#include "support/process_readings.h"
#include "support/wait_until.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEMORY_IS_MEASURABLE = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool MEMORY_IS_MEASURABLE = false;
#else
constexpr bool MEMORY_IS_MEASURABLE = true;
#endif
#else
constexpr bool MEMORY_IS_MEASURABLE = true;
#endif

// The peak resident size starts again from the current one.
void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// In KiB, as the readings are.
constexpr long MIB = 1024;

class BridgeHostileClientsTest : public BridgeTest {
protected:
    // Whether the connection got a 4xx answer or was closed within `timeout`.
    static bool refused_within(RawConnection& connection, std::chrono::milliseconds timeout)
    {
        auto until = std::chrono::steady_clock::now() + timeout;
        long status = connection.read_response(timeout);
        if (status >= 400 && status < 500)
            return true;
        auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return status == 0 && connection.closed_within(std::max(left, 1ms));
    }

    // A command on a connection of its own, answered within `timeout`.
    long command_within(std::chrono::milliseconds timeout)
    {
        RawConnection connection(bridge->port());
        connection.send(
            head("POST /ipc/echo HTTP/1.1", { "Authorization: Bearer " + main_key, "Content-Length: 2" })
            + "{}");
        return connection.read_response(timeout);
    }

    // Commands on connections of their own, one after another until `done`: the slowest answer.
    std::chrono::milliseconds slowest_command_while(const std::atomic<bool>& done)
    {
        std::chrono::milliseconds slowest{ 0 };
        do {
            auto asked = std::chrono::steady_clock::now();
            long status = command_within(5s);
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - asked);
            slowest = std::max(slowest, status == 200 ? took : std::chrono::milliseconds(5s));
            std::this_thread::sleep_for(100ms);
        } while (!done);
        return slowest;
    }
};

// A send that the bridge stops taking fails within a second instead of waiting for ever.
void bound_sends(RawConnection& connection)
{
    timeval second{ 1, 0 };
    ::setsockopt(connection.descriptor(), SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
}

// Each request on its own HTTP/1.1 connection that asks for nothing about keeping it, closed by
// the client once the answer is in.
TEST_F(BridgeHostileClientsTest, ConnectionsTheirClientsCloseAreAllReleased)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    struct Kind {
        const char* what;
        std::string request;
    };
    const Kind kinds[] = {
        { "a page file without a secret", head("GET / HTTP/1.1") },
        { "a command", head("POST /ipc/echo HTTP/1.1", { auth, "Content-Length: 2" }) + "{}" },
        { "an event stream dropped with no event sent", head("GET /events HTTP/1.1", { auth }) },
    };
    const std::size_t before = open_descriptors(::getpid());
    for (const auto& kind : kinds) {
        for (int i = 0; i < 300; ++i) {
            RawConnection connection(bridge->port());
            ASSERT_TRUE(connection.connected()) << kind.what << " " << i;
            connection.send(kind.request);
            ASSERT_EQ(connection.read_response(5s), 200) << kind.what << " " << i;
        }
    }
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 10; }, 5s))
        << before << " descriptors before, " << open_descriptors(::getpid()) << " after";
    EXPECT_TRUE(wait_until([&] { return bridge->event_stream_count() == 0; }, 5s));
    EXPECT_EQ(command_within(2s), 200);

    // A stream that stays open still gets its events, and its connection stays.
    StreamingGet stream(base + "/events", { auth });
    ASSERT_TRUE(wait_until([&] { return bridge->event_stream_count() == 1; }));
    bridge->emit("history-updated", nullptr);
    EXPECT_TRUE(stream.wait_for("event: history-updated\n")) << stream.text();
}

// libsoup reads a Content-Length with strtoull: "-1" and 2^64 - 1 become negative lengths that
// pass a "more than the cap" check, and it reads a body whole before it answers.
TEST_F(BridgeHostileClientsTest, BodyLengthsThatAreNoCountOrTooLargeEndAtOnce)
{
    const std::string block(64 * 1024, 'x');
    for (const char* length : { "18446744073709551615", "-1", "1048577", " 12", "1e3", "5, 5" }) {
        const long resident = memory_kib(::getpid(), "VmRSS");
        RawConnection connection(bridge->port());
        ASSERT_TRUE(connection.connected());
        connection.send(head("GET / HTTP/1.1", { std::string("Content-Length: ") + length }));
        // 256 MiB, or until the bridge stops taking it.
        std::thread sender([&] {
            for (int i = 0; i < 4096 && connection.send(block); ++i) { }
        });
        EXPECT_TRUE(refused_within(connection, 5s)) << length << "\n" << connection.received();
        ::shutdown(connection.descriptor(), SHUT_RDWR);
        sender.join();
        if (MEMORY_IS_MEASURABLE) {
            EXPECT_LT(memory_kib(::getpid(), "VmRSS") - resident, 100 * MIB) << length;
        }
    }
    EXPECT_EQ(command_within(2s), 200);
}

TEST_F(BridgeHostileClientsTest, OnlyACommandTakesABody)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    for (const auto& request : {
             head("GET / HTTP/1.1", { "Content-Length: 3" }) + "abc",
             head("GET /events HTTP/1.1", { auth, "Content-Length: 3" }) + "abc",
             head("GET /assets/app.js HTTP/1.1", { "Transfer-Encoding: chunked" }) + "3\r\nabc\r\n0\r\n\r\n",
         }) {
        RawConnection connection(bridge->port());
        connection.send(request);
        EXPECT_EQ(connection.read_response(5s), 400) << request;
        EXPECT_TRUE(connection.closed_within(5s)) << request;
    }
    EXPECT_TRUE(wait_until([&] { return bridge->event_stream_count() == 0; }, 5s));
    // An empty body is no body.
    RawConnection empty(bridge->port());
    empty.send(head("GET / HTTP/1.1", { "Content-Length: 0" }));
    EXPECT_EQ(empty.read_response(5s), 200);
}

// Bodies sent slowly, one with the secret and 250 without it, each almost at the cap: none of
// them is kept, each is cut at the body's deadline, and commands answer meanwhile.
TEST_F(BridgeHostileClientsTest, SlowBodiesAreCutAtTheirDeadlineAndKeepNothing)
{
    const std::size_t before = open_descriptors(::getpid());
    reset_peak_memory();
    const long peak = memory_kib(::getpid(), "VmHWM");
    const std::string almost(MAX_REQUEST_BODY - 2, 'x');
    std::vector<std::unique_ptr<RawConnection>> trickles;
    for (int i = 0; i < 250; ++i) {
        auto connection = std::make_unique<RawConnection>(bridge->port());
        ASSERT_TRUE(connection->connected()) << i;
        std::string request = i % 2
            ? head("POST /ipc/echo HTTP/1.1", { "Content-Length: " + std::to_string(MAX_REQUEST_BODY - 1) })
            : head("GET / HTTP/1.1", { "Content-Length: " + std::to_string(MAX_REQUEST_BODY - 1) });
        connection->send(request);
        trickles.push_back(std::move(connection));
    }
    // The whole bodies but their last byte go out side by side: a socket's buffers hold less.
    std::vector<std::thread> senders;
    for (int part = 0; part < 5; ++part) {
        senders.emplace_back([&, part] {
            for (std::size_t i = static_cast<std::size_t>(part); i < trickles.size(); i += 5)
                trickles[i]->send(almost);
        });
    }
    RawConnection slow(bridge->port());
    slow.send(
        head("POST /ipc/echo HTTP/1.1", { "Authorization: Bearer " + main_key, "Content-Length: 100" }));
    std::atomic<bool> slow_cut{ false };
    std::thread byte_a_second([&] {
        while (!slow_cut && slow.send("x"))
            std::this_thread::sleep_for(1s);
    });
    for (auto& sender : senders)
        sender.join();

    EXPECT_EQ(command_within(1s), 200);
    EXPECT_TRUE(slow.closed_within(30s));
    slow_cut = true;
    byte_a_second.join();
    for (auto& trickle : trickles)
        EXPECT_TRUE(trickle->closed_within(30s));
    if (MEMORY_IS_MEASURABLE) {
        EXPECT_LT(memory_kib(::getpid(), "VmHWM") - peak, 20 * MIB);
    }
    // Only the command above reached the program.
    EXPECT_EQ(loop.run([&] { return calls.size(); }), 1u);
    trickles.clear();
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 10; }, 5s));
    EXPECT_EQ(command_within(1s), 200);
}

// Each asks to hear "100 Continue" before its body, and is closed by its client once answered.
TEST_F(BridgeHostileClientsTest, ClientsThatWaitForContinueAreAnsweredAndReleased)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    const std::size_t before = open_descriptors(::getpid());
    for (int i = 0; i < 300; ++i) {
        RawConnection page(bridge->port());
        page.send(head("GET / HTTP/1.1", { "Expect: 100-continue" }));
        ASSERT_EQ(page.read_response(5s), 200) << i << "\n" << page.received();
        EXPECT_NE(page.received().find("Connection: close\r\n"), std::string::npos) << page.received();

        RawConnection command(bridge->port());
        command.send(head("POST /ipc/echo HTTP/1.1", { auth, "Content-Length: 2", "Expect: 100-continue" }));
        ASSERT_EQ(command.read_response(5s), 100) << i << "\n" << command.received();
        command.send("{}");
        ASSERT_EQ(command.read_response(5s), 200) << i << "\n" << command.received();
    }
    EXPECT_EQ(command_within(2s), 200);
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 16; }, 5s))
        << before << " descriptors before, " << open_descriptors(::getpid()) << " after";
}

// One-byte chunks as fast as the socket takes them, for 12 s, on a page request without the
// secret and on an authorised command, each sent again on a new connection when one ends.
TEST_F(BridgeHostileClientsTest, FloodsOfOneByteChunksDelayNoOtherCommand)
{
    std::string chunks;
    while (chunks.size() < 60'000)
        chunks += "1\r\nA\r\n";
    reset_peak_memory();
    const long peak = memory_kib(::getpid(), "VmHWM");
    const auto until = std::chrono::steady_clock::now() + 12s;
    std::atomic<bool> done{ false };
    std::atomic<int> rounds{ 0 };
    auto flood = [&](const std::string& request_head) {
        while (std::chrono::steady_clock::now() < until) {
            RawConnection connection(bridge->port());
            bound_sends(connection);
            if (!connection.send(request_head))
                continue;
            ++rounds;
            while (std::chrono::steady_clock::now() < until && connection.send(chunks)) { }
        }
    };
    std::thread page(flood, head("GET / HTTP/1.1", { "Transfer-Encoding: chunked" }));
    std::thread command(flood,
        head("POST /ipc/echo HTTP/1.1",
            { "Authorization: Bearer " + main_key, "Transfer-Encoding: chunked" }));
    std::thread watch([&] {
        page.join();
        command.join();
        done = true;
    });
    auto slowest = slowest_command_while(done);
    watch.join();
    EXPECT_LT(slowest, 1s) << slowest.count() << " ms";
    EXPECT_GT(rounds.load(), 2);
    if (MEMORY_IS_MEASURABLE) {
        EXPECT_LT(memory_kib(::getpid(), "VmHWM") - peak, 20 * MIB);
    }
    // Only the commands asked in between reached the program.
    EXPECT_TRUE(loop.run([&] {
        return std::all_of(
            calls.begin(), calls.end(), [](const std::string& window) { return window == "main"; });
    }));
}

// Requests refused at their head: no secret, a length of -1, a foreign Host. Their bodies
// trickle in, or would: each connection ends within 2 s of its head all the same.
TEST_F(BridgeHostileClientsTest, RefusedRequestsEndAtOnceWhateverTheirBodiesDo)
{
    const std::string foreign
        = "POST /ipc/get_config HTTP/1.1\r\nHost: evil.example\r\nContent-Length: -1\r\n\r\n";
    struct Held {
        std::unique_ptr<RawConnection> connection;
        std::chrono::steady_clock::time_point sent;
    };
    std::vector<Held> held;
    for (int i = 0; i < 300; ++i) {
        std::string request = i % 3 == 0 ? head("POST /ipc/get_config HTTP/1.1", { "Content-Length: 1000" })
            : i % 3 == 1                 ? head("POST /ipc/get_config HTTP/1.1", { "Content-Length: -1" })
                                         : foreign;
        auto connection = std::make_unique<RawConnection>(bridge->port());
        ASSERT_TRUE(connection->connected()) << i;
        bound_sends(*connection);
        connection->send(request);
        held.push_back({ std::move(connection), std::chrono::steady_clock::now() });
    }
    std::atomic<bool> done{ false };
    std::thread trickle([&] {
        while (!done) {
            for (auto& one : held)
                one.connection->send("x");
            std::this_thread::sleep_for(100ms);
        }
    });
    std::thread measure([&] {
        for (auto& one : held) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                one.sent + 2s - std::chrono::steady_clock::now());
            EXPECT_TRUE(one.connection->closed_within(std::max(left, 1ms))) << one.connection->received();
        }
        done = true;
    });
    auto slowest = slowest_command_while(done);
    measure.join();
    trickle.join();
    EXPECT_LT(slowest, 1s) << slowest.count() << " ms";
    // Only the commands asked in between reached the program.
    EXPECT_TRUE(loop.run([&] {
        return std::all_of(
            calls.begin(), calls.end(), [](const std::string& window) { return window == "main"; });
    }));
}

// A window keeps its newest streams: the oldest go as new ones come, and events reach the newest.
TEST_F(BridgeHostileClientsTest, HundredsOfHeldStreamsOfOneWindowHoldFewDescriptors)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    const std::size_t before = open_descriptors(::getpid());
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 300; ++i) {
        auto stream = std::make_unique<RawConnection>(bridge->port());
        ASSERT_TRUE(stream->connected()) << i;
        stream->send(head("GET /events HTTP/1.1", { auth }));
        ASSERT_EQ(stream->read_response(5s), 200) << i;
        streams.push_back(std::move(stream));
    }
    EXPECT_EQ(command_within(2s), 200);
    // The test holds its own 300 ends; the bridge's are what is left.
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) < before + 300 + 100; }, 5s))
        << before << " descriptors before, " << open_descriptors(::getpid()) << " with 300 streams held";
    EXPECT_LE(bridge->event_stream_count(), MAX_STREAMS_PER_WINDOW);
    bridge->emit("history-updated", nullptr);
    EXPECT_TRUE(streams.back()->wait_for_text("event: history-updated\n", 5s)) << streams.back()->received();
    EXPECT_TRUE(streams.front()->closed_within(5s));
}

} // namespace
