// Clients that close what they opened, lie about their bodies, send them slowly or without end,
// or hold streams by the hundred: the bridge must free every connection and keep answering the page.

#include "common/loopback_address.h"
#include "shell/bridge_fixture.h"
#include "support/process_readings.h"
#include "support/stopped_thread.h"
#include "support/wait_until.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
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
// Far above any answer on a loaded machine, and below the faults: an attack lasts longer.
constexpr auto COMMAND_BOUND = 10s;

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

    struct Commands {
        int asked = 0;
        int lost = 0;
        std::chrono::milliseconds slowest{ 0 };
    };

    // Commands on connections of their own, one after another until `done`. A command that is
    // not answered within COMMAND_BOUND is lost: what an attack is after, a freeze of the whole
    // attack or a connection dropped unanswered, and never a slow answer on a busy machine.
    Commands commands_while(const std::atomic<bool>& done)
    {
        Commands commands;
        do {
            auto asked = std::chrono::steady_clock::now();
            long status = command_within(COMMAND_BOUND);
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - asked);
            ++commands.asked;
            commands.lost += status != 200;
            commands.slowest = std::max(commands.slowest, took);
            std::this_thread::sleep_for(100ms);
        } while (!done);
        return commands;
    }

    // Runs `attack` on `threads` threads until `length` has passed, and commands meanwhile.
    template <typename Attack>
    Commands commands_under(int threads, std::chrono::milliseconds length, Attack attack)
    {
        const auto until = std::chrono::steady_clock::now() + length;
        std::atomic<bool> done{ false };
        std::vector<std::thread> attackers;
        for (int i = 0; i < threads; ++i)
            attackers.emplace_back([&] { attack(until); });
        std::thread watch([&] {
            for (auto& attacker : attackers)
                attacker.join();
            done = true;
        });
        auto commands = commands_while(done);
        watch.join();
        return commands;
    }

    // Every command answered; the rest is for the record. `least`: an attack that lasts is met
    // by that many commands at least.
    static void expect_none_lost(const Commands& commands, int least = 3)
    {
        EXPECT_EQ(commands.lost, 0) << commands.lost << " of " << commands.asked << " commands lost";
        EXPECT_GE(commands.asked, least);
        std::printf("%d commands, the slowest in %lld ms\n", commands.asked,
            static_cast<long long>(commands.slowest.count()));
    }

    // Only the commands asked in between reached the program.
    void expect_only_commands_of_main()
    {
        EXPECT_TRUE(loop.run([&] {
            return std::all_of(
                calls.begin(), calls.end(), [](const std::string& window) { return window == "main"; });
        }));
    }
};

// Deadlines long enough that a connection the bridge should end at once, but keeps until its
// deadline, shows as one that is never ended.
class BridgeHostileClientsLongDeadlinesTest : public BridgeHostileClientsTest {
protected:
    ConnectionLimits connection_limits() const override
    {
        ConnectionLimits limits;
        limits.first_request_timeout = 60s;
        limits.body_timeout = 60s;
        return limits;
    }
};

// Connections that each send `start`, the beginning of a head, and hold it: `count` at all times
// until `until`, one opened again in the place of each the bridge ends.
void hold_partial_heads(std::uint16_t port, const std::string& start, std::size_t count,
    std::chrono::steady_clock::time_point until)
{
    auto open = [&] {
        auto connection = std::make_unique<RawConnection>(port);
        connection->send(start);
        return connection;
    };
    std::vector<std::unique_ptr<RawConnection>> held;
    while (held.size() < count)
        held.push_back(open());
    while (std::chrono::steady_clock::now() < until) {
        std::vector<pollfd> states;
        for (const auto& connection : held)
            states.push_back({ connection->descriptor(), POLLIN, 0 });
        ::poll(states.data(), states.size(), 100);
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (!held[i]->connected() || states[i].revents != 0)
                held[i] = open();
        }
    }
}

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
            ASSERT_EQ(connection.read_response(COMMAND_BOUND), 200) << kind.what << " " << i;
        }
    }
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 10; }, COMMAND_BOUND))
        << before << " descriptors before, " << open_descriptors(::getpid()) << " after";
    EXPECT_TRUE(wait_until([&] { return bridge->event_stream_count() == 0; }, COMMAND_BOUND));
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);

    // A stream that stays open still gets its events, and its connection stays.
    StreamingGet stream(base + "/events", { auth });
    ASSERT_TRUE(wait_until([&] { return bridge->event_stream_count() == 1; }));
    bridge->emit("history-updated", nullptr);
    EXPECT_TRUE(stream.wait_for("event: history-updated\n")) << stream.text();
}

// libsoup reads a Content-Length with strtoull: "-1" and 2^64 - 1 become negative lengths that
// pass a "more than the cap" check, and it reads a body whole before it answers.
TEST_F(BridgeHostileClientsLongDeadlinesTest, BodyLengthsThatAreNoCountOrTooLargeEndAtOnce)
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
        EXPECT_TRUE(refused_within(connection, COMMAND_BOUND)) << length << "\n" << connection.received();
        ::shutdown(connection.descriptor(), SHUT_RDWR);
        sender.join();
        if (MEMORY_IS_MEASURABLE) {
            EXPECT_LT(memory_kib(::getpid(), "VmRSS") - resident, 100 * MIB) << length;
        }
    }
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
}

// A framing the HTTP server would not read as chunked would have it read the body until the
// connection ends: such a request is refused at its head.
TEST_F(BridgeHostileClientsLongDeadlinesTest, AFramingOtherThanChunkedIsRefusedAtOnce)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    for (const char* framing : { "chunked ", "chunked\t", "gzip, chunked", "identity" }) {
        RawConnection connection(bridge->port());
        connection.send(
            head("POST /ipc/echo HTTP/1.1", { auth, std::string("Transfer-Encoding: ") + framing })
            + "2\r\n{}\r\n0\r\n\r\n");
        EXPECT_EQ(connection.read_response(COMMAND_BOUND), 400) << framing << "\n" << connection.received();
        EXPECT_TRUE(connection.closed_within(COMMAND_BOUND)) << framing;
    }
    EXPECT_TRUE(loop.run([&] { return calls.empty(); }));
}

TEST_F(BridgeHostileClientsLongDeadlinesTest, OnlyACommandTakesABody)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    for (const auto& request : {
             head("GET / HTTP/1.1", { "Content-Length: 3" }) + "abc",
             head("GET /events HTTP/1.1", { auth, "Content-Length: 3" }) + "abc",
             head("GET /assets/app.js HTTP/1.1", { "Transfer-Encoding: chunked" }) + "3\r\nabc\r\n0\r\n\r\n",
         }) {
        RawConnection connection(bridge->port());
        connection.send(request);
        EXPECT_EQ(connection.read_response(COMMAND_BOUND), 400) << request;
        EXPECT_TRUE(connection.closed_within(COMMAND_BOUND)) << request;
    }
    EXPECT_TRUE(wait_until([&] { return bridge->event_stream_count() == 0; }, COMMAND_BOUND));
    // An empty body is no body.
    RawConnection empty(bridge->port());
    empty.send(head("GET / HTTP/1.1", { "Content-Length: 0" }));
    EXPECT_EQ(empty.read_response(COMMAND_BOUND), 200);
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

    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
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
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 10; }, COMMAND_BOUND));
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
}

// Each asks to hear "100 Continue" before its body, and is closed by its client once answered.
TEST_F(BridgeHostileClientsTest, ClientsThatWaitForContinueAreAnsweredAndReleased)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    const std::size_t before = open_descriptors(::getpid());
    for (int i = 0; i < 300; ++i) {
        RawConnection page(bridge->port());
        page.send(head("GET / HTTP/1.1", { "Expect: 100-continue" }));
        ASSERT_EQ(page.read_response(COMMAND_BOUND), 200) << i << "\n" << page.received();
        EXPECT_NE(page.received().find("Connection: close\r\n"), std::string::npos) << page.received();

        RawConnection command(bridge->port());
        command.send(head("POST /ipc/echo HTTP/1.1", { auth, "Content-Length: 2", "Expect: 100-continue" }));
        ASSERT_EQ(command.read_response(COMMAND_BOUND), 100) << i << "\n" << command.received();
        command.send("{}");
        ASSERT_EQ(command.read_response(COMMAND_BOUND), 200) << i << "\n" << command.received();
    }
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 16; }, COMMAND_BOUND))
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
    auto commands = commands_while(done);
    watch.join();
    expect_none_lost(commands);
    EXPECT_GT(rounds.load(), 2);
    if (MEMORY_IS_MEASURABLE) {
        EXPECT_LT(memory_kib(::getpid(), "VmHWM") - peak, 20 * MIB);
    }
    expect_only_commands_of_main();
}

// Requests refused at their head: no secret, a length of -1, a foreign Host. Their bodies
// trickle in, or would: each connection ends long before its deadline all the same.
TEST_F(BridgeHostileClientsLongDeadlinesTest, RefusedRequestsEndAtOnceWhateverTheirBodiesDo)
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
                one.sent + COMMAND_BOUND - std::chrono::steady_clock::now());
            EXPECT_TRUE(one.connection->closed_within(std::max(left, 1ms))) << one.connection->received();
        }
        done = true;
    });
    auto commands = commands_while(done);
    measure.join();
    trickle.join();
    expect_none_lost(commands, 1);
    expect_only_commands_of_main();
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
        ASSERT_EQ(stream->read_response(COMMAND_BOUND), 200) << i;
        streams.push_back(std::move(stream));
    }
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
    // The test holds its own 300 ends; the bridge's are what is left.
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) < before + 300 + 100; }, COMMAND_BOUND))
        << before << " descriptors before, " << open_descriptors(::getpid()) << " with 300 streams held";
    EXPECT_LE(bridge->event_stream_count(), MAX_STREAMS_PER_WINDOW);
    bridge->emit("history-updated", nullptr);
    EXPECT_TRUE(streams.back()->wait_for_text("event: history-updated\n", COMMAND_BOUND))
        << streams.back()->received();
    EXPECT_TRUE(streams.front()->closed_within(COMMAND_BOUND));
}

// Connections opened by the thousand that send nothing, each closed a moment later, as fast as
// four threads can: the page's commands, on fresh connections, are never the ones to go.
TEST_F(BridgeHostileClientsTest, FloodsOfSilentConnectionsLoseNoCommand)
{
    const std::size_t before = open_descriptors(::getpid());
    auto commands = commands_under(4, 12s, [&](auto until) {
        std::deque<std::unique_ptr<RawConnection>> held;
        while (std::chrono::steady_clock::now() < until) {
            held.push_back(std::make_unique<RawConnection>(bridge->port()));
            if (held.size() > 64)
                held.pop_front();
        }
    });
    expect_none_lost(commands);
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 10; }, COMMAND_BOUND))
        << before << " descriptors before, " << open_descriptors(::getpid()) << " after";
}

// Heads begun and held, far more than the bridge's slots, each opened again as the bridge ends it:
// the page's commands get through the kernel's queue behind them.
TEST_F(BridgeHostileClientsLongDeadlinesTest, FloodsOfHeldPartialHeadsLoseNoCommand)
{
    const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
    auto commands
        = commands_under(1, 12s, [&](auto until) { hold_partial_heads(bridge->port(), start, 600, until); });
    expect_none_lost(commands);
}

// Requests for the page's largest file, decompressed, by clients that take a byte at a time and
// never read: their answers wait in the sockets, and the page's commands still get through.
TEST_F(BridgeHostileClientsTest, PageFilesNobodyTakesHoldNoSlotForLong)
{
    const std::string request = head("GET /assets/large.js HTTP/1.1");
    auto commands = commands_under(1, 12s, [&](auto until) {
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 600; ++i) {
            idle.push_back(std::make_unique<RawConnection>(bridge->port(), [](int socket) {
                int segment = 88;
                int buffer = 2048;
                ::setsockopt(socket, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
                ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            }));
            idle.back()->send(request);
        }
        std::this_thread::sleep_until(until);
    });
    expect_none_lost(commands);
}

// Few slots, so that a flood keeps the bridge at its cap.
class BridgeStalledTest : public BridgeHostileClientsTest {
protected:
    ConnectionLimits connection_limits() const override
    {
        ConnectionLimits limits;
        limits.max_connections = 16;
        return limits;
    }
};

// The thread that serves the bridge, stopped for two seconds at a time, as a loaded or swapping
// machine or a debugger stops it, while clients that ask for the page's largest file and never
// read it keep every connection taken and more in the kernel's queue: once it runs again, the
// page's commands are answered and the connections given back. (A server thread stopped while
// connections were still being handed to it took in more than its limit and locked up for good.)
TEST_F(BridgeStalledTest, AStoppedBridgeThreadServesAgainAndGivesEveryConnectionBack)
{
    // Whatever thread runs the server: stopping another would prove nothing.
    ASSERT_EQ(command_within(COMMAND_BOUND), 200);
    const pid_t serving = bridge->server_thread();
    ASSERT_NE(serving, 0);
    const std::size_t before = open_descriptors(::getpid());
    const std::string request = head("GET /assets/large.js HTTP/1.1");
    std::atomic<bool> done{ false };
    std::thread flood([&] {
        std::deque<std::unique_ptr<RawConnection>> held;
        while (!done) {
            held.push_back(std::make_unique<RawConnection>(bridge->port(), [](int socket) {
                int buffer = 2048;
                ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            }));
            held.back()->send(request);
            if (held.size() > 600)
                held.pop_front();
            std::this_thread::sleep_for(2ms);
        }
    });
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 3; ++i) {
        if (auto stopped = stop_thread_for(serving, 2s); !stopped) {
            done = true;
            flood.join();
            GTEST_SKIP() << "the bridge's thread cannot be stopped here: " << stopped.error().message;
        }
        std::this_thread::sleep_for(500ms);
    }
    done = true;
    flood.join();
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
    EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 10; }, COMMAND_BOUND))
        << before << " descriptors before, " << open_descriptors(::getpid()) << " after";
}

// Whole requests whose clients leave as soon as they are sent: refused ones, and the page's
// largest file without Brotli, which the server has to decompress.
TEST_F(BridgeHostileClientsTest, FloodsOfRequestsLeftAtOnceLoseNoCommand)
{
    const std::size_t before = open_descriptors(::getpid());
    for (const std::string& request : { head("POST /ipc/get_config HTTP/1.1", { "Content-Length: 2" }) + "{}",
             head("GET /assets/large.js HTTP/1.1") }) {
        auto commands = commands_under(4, 12s, [&](auto until) {
            while (std::chrono::steady_clock::now() < until) {
                RawConnection connection(bridge->port());
                bound_sends(connection);
                connection.send(request);
            }
        });
        SCOPED_TRACE(request);
        expect_none_lost(commands);
        EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 10; }, COMMAND_BOUND))
            << before << " descriptors before, " << open_descriptors(::getpid()) << " after";
    }
    expect_only_commands_of_main();
}

// Requests cut off by clients that close at once: a body one byte short, a head without its
// end, a chunked body without its last chunk. Each is released long before its deadline.
TEST_F(BridgeHostileClientsLongDeadlinesTest, RequestsCutOffByTheirClientsAreReleasedAtOnce)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    const std::string cut_off[] = {
        head("POST /ipc/echo HTTP/1.1", { auth, "Content-Length: 3" }) + "{}",
        "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n" + auth
            + "\r\n",
        head("POST /ipc/echo HTTP/1.1", { auth, "Transfer-Encoding: chunked" }) + "2\r\n{}\r\n",
    };
    const std::size_t before = open_descriptors(::getpid());
    for (const auto& request : cut_off) {
        for (int i = 0; i < 100; ++i) {
            RawConnection connection(bridge->port());
            ASSERT_TRUE(connection.connected());
            connection.send(request);
        }
        EXPECT_TRUE(wait_until([&] { return open_descriptors(::getpid()) <= before + 10; }, COMMAND_BOUND))
            << request << "\n"
            << before << " descriptors before, " << open_descriptors(::getpid()) << " after";
    }
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
    // None of them reached the program.
    EXPECT_EQ(loop.run([&] { return calls.size(); }), 1u);
}

// A process of another user that has the window's secret, as one could read it off a screen: its
// connection is closed before a byte of it is read.
TEST_F(BridgeHostileClientsTest, AnotherUsersRequestIsNeverServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a client of another user needs root to switch to one";
    const std::string request
        = head("POST /ipc/echo HTTP/1.1", { "Authorization: Bearer " + main_key, "Content-Length: 2" })
        + "{}";
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const std::uint16_t port = bridge->port();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: the test's other threads are not in this process.
        constexpr uid_t NOBODY = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            ::_exit(2);
        int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback_address(port);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        [[maybe_unused]] auto sent = ::write(client, request.data(), request.size());
        timeval bound{ 30, 0 };
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char bytes[256];
        ssize_t got = 0;
        // What it got, then whether the bridge closed the connection (0; a reset, as its request
        // was left unread) or let it wait (1).
        while ((got = ::read(client, bytes, sizeof bytes)) > 0)
            [[maybe_unused]] auto passed = ::write(answer[1], bytes, static_cast<std::size_t>(got));
        ::_exit(got == 0 || errno == ECONNRESET ? 0 : 1);
    }
    ::close(answer[1]);
    std::string received;
    char bytes[256];
    for (ssize_t got = 0; (got = ::read(answer[0], bytes, sizeof bytes)) > 0;)
        received.append(bytes, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody, 3: not connected, 1: left waiting";
    EXPECT_EQ(received, "");
    EXPECT_TRUE(loop.run([&] { return calls.empty(); }));
    // The same request of the program's own user is served.
    RawConnection own(port);
    own.send(request);
    EXPECT_EQ(own.read_response(COMMAND_BOUND), 200);
}

class BridgeHostileClientsReplyBoundTest : public BridgeHostileClientsTest {
protected:
    ConnectionLimits connection_limits() const override
    {
        ConnectionLimits limits;
        limits.max_unread_reply_bytes = 3 * LARGE_REPLY_BYTES;
        return limits;
    }
};

// Clients that ask for a long reply and never read it: the replies held for them stay within
// their bound, the oldest going first, and the newest is whole.
TEST_F(BridgeHostileClientsReplyBoundTest, RepliesNobodyReadsHoldBoundedMemory)
{
    const std::string large = head("POST /ipc/large HTTP/1.1", { "Authorization: Bearer " + main_key });
    const long resident = memory_kib(::getpid(), "VmRSS");
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 30; ++i) {
        idle.push_back(std::make_unique<RawConnection>(bridge->port()));
        idle.back()->send(large);
        // One at a time, so that which one is the oldest is known.
        ASSERT_TRUE(wait_until([&] { return large_replies == i + 1; }, COMMAND_BOUND));
    }
    // The oldest replies' connections are closed.
    EXPECT_TRUE(idle.front()->closed_within(COMMAND_BOUND));
    if (MEMORY_IS_MEASURABLE) {
        // 30 replies of 8 MiB held would be 240 MiB.
        EXPECT_LT(memory_kib(::getpid(), "VmRSS") - resident, 80 * MIB);
    }
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
    // The newest is read whole.
    EXPECT_TRUE(idle.back()->wait_for_text(std::string(100, 'x') + "\"", COMMAND_BOUND))
        << idle.back()->received().size() << " bytes: " << idle.back()->received().substr(0, 300);
}

// Few slots, a short wait for a command reply's client to take some of it, and no bound on the
// bytes held that could end a reply first.
class BridgeHostileClientsReplyIdleTest : public BridgeHostileClientsTest {
protected:
    ConnectionLimits connection_limits() const override
    {
        ConnectionLimits limits;
        limits.max_connections = 8;
        limits.reply_idle_timeout = 1s;
        limits.max_unread_reply_bytes = std::size_t{ 1 } << 30;
        return limits;
    }
};

// Clients that ask for a long reply and then stop taking it hold every slot: each is let go once
// it has taken nothing for a while, and the page's command gets its slot, while a client that
// still takes its reply, however slowly, keeps its own. (The server's own idle timeout let them
// go, judged by a clock that ran on while the bridge's thread stood still.)
TEST_F(BridgeHostileClientsReplyIdleTest, CommandRepliesNobodyTakesGiveTheirSlotsBack)
{
    const std::string large = head("POST /ipc/large HTTP/1.1", { "Authorization: Bearer " + main_key });
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(bridge->port(), [](int socket) {
            int buffer = 4096;
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }));
        idle.back()->send(large);
    }
    ASSERT_TRUE(wait_until([&] { return large_replies == 8; }, COMMAND_BOUND));
    // The first takes 4 KB every 300 ms.
    std::atomic<bool> done{ false };
    std::atomic<bool> cut{ false };
    std::size_t taken = 0;
    std::thread slow_reader([&] {
        char bytes[4096];
        while (!done) {
            ssize_t got = ::recv(idle.front()->descriptor(), bytes, sizeof bytes, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                cut = true;
                return;
            }
            taken += got > 0 ? static_cast<std::size_t>(got) : 0;
            std::this_thread::sleep_for(300ms);
        }
    });
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
    // Several of its waits later.
    std::this_thread::sleep_for(3s);
    done = true;
    slow_reader.join();
    EXPECT_FALSE(cut) << taken << " bytes taken";
    EXPECT_GT(taken, 4u * 4096) << "the slow reader took too little to tell";
}

} // namespace
