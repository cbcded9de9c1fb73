// The bridge's thread held up by the program's own surroundings rather than by its clients: a
// standard error that takes nothing, the thread stopped for longer than a grace or in short
// bursts, the server's own run standing still, an epoll watch refused. None of them may cost the
// page a command it sent in time, and none may stretch a bound without end.

#include "common/loopback_address.h"
#include "platform/fake_peer_owners.h"
#include "shell/bridge_fixture.h"
#include "shell/stalled_server_run.h"
#include "shell/trickling_heads.h"
#include "support/failing_epoll_watch.h"
#include "support/standard_error_pipe.h"
#include "support/stopped_thread.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;

namespace {

// Far above any answer on a loaded machine, and below the faults: a command lost waits for ever.
constexpr auto COMMAND_BOUND = 10s;

long long milliseconds(std::chrono::steady_clock::duration length)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
}

class BridgeOwnStallsTest : public BridgeTest {
protected:
    std::shared_ptr<PeerOwners> peer_owners() const override { return owners; }

    // A connection whose owner check says it is `owner`'s.
    std::unique_ptr<RawConnection> connect_as(uid_t owner)
    {
        return std::make_unique<RawConnection>(bridge->port(), [&](int socket) {
            sockaddr_in any = loopback_address(0);
            ::bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof any);
            sockaddr_in bound{};
            socklen_t size = sizeof bound;
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size);
            owners->set(ntohs(bound.sin_port), PeerOwner{ PeerOwner::Kind::User, owner });
        });
    }

    std::shared_ptr<FakePeerOwners> owners = std::make_shared<FakePeerOwners>();
};

// Standard error a pipe that nobody reads, as under `velmorin 2>&1 | less` with the screen full
// or a terminal stopped with Ctrl-S. A refusal is logged on the bridge's thread; while the line
// cannot be written, the page's commands are still answered, and the line comes out once the
// reader goes on. (The thread wrote to standard error itself and stood still with it.)
TEST_F(BridgeOwnStallsTest, ABlockedStandardErrorCostsNoCommand)
{
    StandardErrorPipe standard_error;
    ASSERT_TRUE(standard_error.open());
    standard_error.fill();

    // A request of a foreign page, which any web page's request is.
    RawConnection foreign(bridge->port());
    foreign.send("POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port())
        + "\r\nOrigin: http://example.com\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(foreign.read_response(COMMAND_BOUND), 403);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(command_within(COMMAND_BOUND), 200) << i;

    // A connection of another account.
    auto stranger = connect_as(::geteuid() + 1);
    stranger->send(command_request());
    EXPECT_TRUE(stranger->closed_within(COMMAND_BOUND));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(command_within(COMMAND_BOUND), 200) << i;

    EXPECT_TRUE(
        standard_error.read_for("bridge: refused a request with a foreign Host or Origin\n", COMMAND_BOUND))
        << standard_error.text();
    EXPECT_TRUE(standard_error.read_for("bridge: refused a connection of another user", COMMAND_BOUND))
        << standard_error.text();
}

// Standard error's reader gone while a line waits on it, as a pager that has quit: the line is
// lost, and the program lives and answers. (Its writer would end the whole program with SIGPIPE.)
TEST_F(BridgeOwnStallsTest, AStandardErrorWhoseReaderLeavesCostsOnlyItsLines)
{
    auto refused = [&] {
        RawConnection foreign(bridge->port());
        foreign.send("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
        return foreign.read_response(COMMAND_BOUND);
    };
    {
        StandardErrorPipe standard_error;
        ASSERT_TRUE(standard_error.open());
        standard_error.fill();
        EXPECT_EQ(refused(), 403);
        standard_error.go_away();
        // Lines written after it has gone too.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(refused(), 403);
            EXPECT_EQ(command_within(COMMAND_BOUND), 200) << i;
        }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
}

// Graces shorter than the stall below.
class BridgeShortGracesTest : public BridgeOwnStallsTest {
protected:
    ConnectionLimits connection_limits() const override
    {
        ConnectionLimits limits;
        limits.first_request_timeout = 1s;
        return limits;
    }
};

// The thread that serves the bridge stopped for longer than the first request's grace, as a
// swapping machine, a debugger or a stopped program stops it. A command sent in time while it
// stood still is answered; a client that sent nothing at all is still closed. (The command was
// cut unread as soon as the thread ran again, by the keeper and by the server's idle timeout.)
TEST_F(BridgeShortGracesTest, TimeTheBridgeStoodStillCountsAgainstNoClient)
{
    ASSERT_EQ(command_within(COMMAND_BOUND), 200);
    const pid_t serving = bridge->server_thread();
    ASSERT_NE(serving, 0);

    RawConnection silent(bridge->port());
    RawConnection late(bridge->port());
    // Both accepted.
    std::this_thread::sleep_for(300ms);

    Result<void> stopped;
    std::thread stopper([&] { stopped = stop_thread_for(serving, 3s); });
    bool stood_still = wait_until([&] { return thread_stopped(serving); }, COMMAND_BOUND);
    late.send(command_request());
    stopper.join();
    if (!stopped)
        GTEST_SKIP() << "the bridge's thread cannot be stopped here: " << stopped.error().message;
    ASSERT_TRUE(stood_still);

    EXPECT_EQ(late.read_response(COMMAND_BOUND), 200);
    EXPECT_TRUE(silent.closed_within(COMMAND_BOUND));
    EXPECT_EQ(silent.received(), "");
}

// The server's own run standing still before it looks at its connections, for longer than the
// first request's grace: a command sent in time meanwhile is answered, a client that sent
// nothing is still closed. (libmicrohttpd judged its connections' idleness by its own clock
// before it read, and cut the command before the keeper could tell the thread had stood still.)
TEST_F(BridgeShortGracesTest, AStallInsideTheServersRunCutsNoCommandThatCameInTime)
{
    ASSERT_EQ(command_within(COMMAND_BOUND), 200);
    RawConnection silent(bridge->port());
    RawConnection late(bridge->port());
    // Both accepted: their deadlines run, and the keeper runs the server at each of its wakes.
    std::this_thread::sleep_for(300ms);
    stall_next_server_run(3s);
    ASSERT_TRUE(wait_until([] { return server_run_stalling(); }, COMMAND_BOUND));
    late.send(command_request());

    EXPECT_EQ(late.read_response(COMMAND_BOUND), 200);
    EXPECT_TRUE(silent.closed_within(COMMAND_BOUND));
    EXPECT_EQ(silent.received(), "");
}

// A page file that its client could not take while the bridge's thread stood still, for longer
// than the grace for taking it, goes out whole once the thread runs again. (It was cut as soon
// as the thread ran, unless something else had woken the thread during the stall.)
TEST_F(BridgeOwnStallsTest, APageFileWaitingOnAStoppedBridgeGoesOutWhole)
{
    ASSERT_EQ(command_within(COMMAND_BOUND), 200);
    const pid_t serving = bridge->server_thread();
    ASSERT_NE(serving, 0);
    // Takes the page's largest file only once the stall is over; small segments keep what the
    // server's socket holds small, so that most of the file is still to write.
    RawConnection reader(bridge->port(), [](int socket) {
        int segment = 1024;
        int buffer = 4096;
        ::setsockopt(socket, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    });
    reader.send(head("GET /assets/large.js HTTP/1.1", { "Accept-Encoding: br" }));
    // The file written until the reader's socket is full.
    std::this_thread::sleep_for(100ms);
    const auto grace = ConnectionLimits{}.reply_timeout;
    if (auto stopped = stop_thread_for(serving, grace + 1s); !stopped)
        GTEST_SKIP() << "the bridge's thread cannot be stopped here: " << stopped.error().message;
    EXPECT_EQ(reader.read_response(COMMAND_BOUND), 200) << reader.received().size() << " bytes";
}

// The first watch of a connection refused, as when the user's epoll watches run out: the
// connection waits and is watched, so that a stream whose page leaves ends at once. (It was
// handed over unwatched, and its end was seen only at the next event.)
TEST_F(BridgeOwnStallsTest, AConnectionWhoseWatchIsRefusedIsWatchedOnceItCanBe)
{
    fail_next_socket_watch();
    auto stream = std::make_unique<RawConnection>(bridge->port());
    stream->send(head("GET /events HTTP/1.1", { "Authorization: Bearer " + main_key }));
    ASSERT_EQ(stream->read_response(COMMAND_BOUND), 200);
    EXPECT_TRUE(socket_watch_refused());
    ASSERT_TRUE(wait_until([&] { return bridge->event_stream_count() == 1; }, COMMAND_BOUND));
    stream.reset();
    EXPECT_TRUE(wait_until([&] { return bridge->event_stream_count() == 0; }, COMMAND_BOUND));
}

// A stream the HTTP server ends because it cannot watch it again after a pause, with an event
// too long for its socket: libmicrohttpd then reports no end of the request, only the
// connection's. The stream is no longer counted and its record goes. (It stayed counted, and its
// record was never freed.)
TEST_F(BridgeOwnStallsTest, AStreamTheServerCannotWatchAgainEndsWhole)
{
    // Small segments keep the server's send buffer small too.
    RawConnection stream(bridge->port(), [](int socket) {
        int segment = 88;
        int buffer = 4096;
        ::setsockopt(socket, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    });
    stream.send(head("GET /events HTTP/1.1", { "Authorization: Bearer " + main_key }));
    ASSERT_EQ(stream.read_response(COMMAND_BOUND), 200);
    ASSERT_TRUE(wait_until([&] { return bridge->event_stream_count() == 1; }, COMMAND_BOUND));
    // The stream waits for an event, out of the server's watch.
    std::this_thread::sleep_for(200ms);
    fail_next_socket_watch();
    bridge->emit("long", std::string(600 * 1024, 'x'));
    EXPECT_TRUE(wait_until([&] { return socket_watch_refused(); }, COMMAND_BOUND));
    EXPECT_TRUE(wait_until([&] { return bridge->event_stream_count() == 0; }, COMMAND_BOUND));
    EXPECT_EQ(command_within(COMMAND_BOUND), 200);
}

// The bridge's thread stopped 900 ms of every second, as a debugger, a limiter of processor time
// or a thrashing machine stops it: each stop well past the slack, so that whatever moves with
// them shows.
constexpr auto STOP = 900ms;
constexpr auto STOP_PERIOD = 1000ms;

class BridgeHeldHeadTest : public BridgeOwnStallsTest {
protected:
    ConnectionLimits connection_limits() const override
    {
        ConnectionLimits limits;
        limits.first_request_timeout = 3s;
        return limits;
    }
};

// A head begun and held, below the limit, through short stops: it is closed within twice its
// deadline. (Each stop was forgiven whole, without end, and the head lived seven times its
// deadline.)
TEST_F(BridgeHeldHeadTest, AHeadHeldThroughShortStopsEndsWithinTwiceItsDeadline)
{
    ASSERT_EQ(command_within(COMMAND_BOUND), 200);
    const pid_t serving = bridge->server_thread();
    ASSERT_NE(serving, 0);
    RawConnection held(bridge->port());
    held.send("GET / HTTP/1.1\r\nHo");
    const auto start = std::chrono::steady_clock::now();
    StopBursts bursts(serving, STOP, STOP_PERIOD);
    const bool closed = held.closed_within(20s);
    const auto lived = std::chrono::steady_clock::now() - start;
    if (auto failure = bursts.failure())
        GTEST_SKIP() << "the bridge's thread cannot be stopped here: " << failure->message;
    EXPECT_TRUE(closed);
    // Twice the deadline, and room for a loaded machine.
    EXPECT_LT(lived, 2 * connection_limits().first_request_timeout + 3s) << milliseconds(lived) << " ms";
}

// Few slots, and a grace for a head begun far above the stops and the test's own steps; no
// deadline before the test ends.
class BridgeTricklingAtTheLimitTest : public BridgeOwnStallsTest {
protected:
    ConnectionLimits connection_limits() const override
    {
        ConnectionLimits limits;
        limits.first_request_timeout = 60s;
        limits.max_connections = 8;
        limits.partial_grace = 3s;
        return limits;
    }
};

// Every slot held by a client that trickles its head, through short stops: the page's command
// gets a slot once the heads' grace has passed in wall time. (The graces moved on with every
// stop, and the command waited many graces; behind a long queue of such heads, it was lost.)
TEST_F(BridgeTricklingAtTheLimitTest, APageCommandGetsPastTricklingHeadsThroughShortStops)
{
    ASSERT_EQ(command_within(COMMAND_BOUND), 200);
    const pid_t serving = bridge->server_thread();
    ASSERT_NE(serving, 0);
    const auto limits = connection_limits();
    TricklingHeads trickling(bridge->port(), limits.max_connections,
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\nX-Trickle: ");
    // All of them taken.
    std::this_thread::sleep_for(300ms);
    long status = 0;
    std::chrono::steady_clock::duration waited{};
    std::optional<Error> failure;
    {
        StopBursts bursts(serving, STOP, STOP_PERIOD);
        const auto start = std::chrono::steady_clock::now();
        RawConnection page(bridge->port());
        page.send(command_request());
        // The grace and a stop or two: far below the graces it took.
        status = page.read_response(limits.partial_grace + 4s);
        waited = std::chrono::steady_clock::now() - start;
        failure = bursts.failure();
    }
    if (failure)
        GTEST_SKIP() << "the bridge's thread cannot be stopped here: " << failure->message;
    EXPECT_EQ(status, 200) << milliseconds(waited) << " ms";
}

} // namespace
