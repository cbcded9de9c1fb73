// The keeper on its own, with a stand-in server that it runs, which takes each connection and
// reads only what a test tells it to: what the keeper closes must follow from what each peer
// sent, whatever the server has parsed, and it never hands the server more than it may hold.

#include "common/unique_fd.h"
#include "platform/fake_peer_owners.h"
#include "shell/bridge_connections.h"
#include "shell/http_client.h"
#include "shell/trickling_heads.h"
#include "support/standard_error_pipe.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;

namespace {

// Takes every connection as the HTTP server would, on the keeper's thread, and reads nothing
// unless told to.
struct StandInOptions {
    // Whether it reports the connections it takes, as the HTTP server does.
    bool reports = true;
    // How many it holds before it answers that it is full.
    std::size_t room = SIZE_MAX;
    // The processor time each of its runs works for, as a server does with much to parse.
    std::chrono::milliseconds busy{ 0 };
};

// Keeps the calling thread working for `length` of its own processor time.
void work_for(std::chrono::milliseconds length)
{
    auto used = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    for (auto until = used() + length; used() < until;) { }
}

class StandInServer final : public BridgeConnections::Server {
public:
    explicit StandInServer(ConnectionLimits limits,
        std::shared_ptr<PeerOwners> owners = unknown_peer_owners(), StandInOptions options = {})
        : m_options(options)
        , m_keeper(BridgeConnections::listen(0, limits, std::move(owners)).value())
        , m_ready(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        EXPECT_TRUE(m_keeper->run(*this));
    }
    ~StandInServer() override
    {
        m_keeper->stop();
        for (int socket : m_sockets) {
            if (socket < 0)
                continue;
            m_keeper->closed(m_ids[socket]);
            ::close(socket);
        }
        for (int socket : m_unstarted)
            ::close(socket);
    }

    Taken take(int socket, const sockaddr*, socklen_t) override
    {
        std::lock_guard lock(m_mutex);
        if (m_held >= m_options.room) {
            ++m_full;
            return Taken::Full;
        }
        ++m_held;
        if (!m_options.reports || m_leave_unstarted) {
            m_unstarted.push_back(socket);
            return Taken::Yes;
        }
        m_ids[socket] = m_keeper->started(socket);
        m_sockets.push_back(socket);
        return Taken::Yes;
    }
    void serve() override
    {
        ++m_runs;
        work_for(m_options.busy);
        std::uint64_t drained = 0;
        [[maybe_unused]] auto read = ::read(m_ready.get(), &drained, sizeof drained);
        std::lock_guard lock(m_mutex);
        if (m_reads)
            read_and_end();
        for (; m_to_end > 0; --m_to_end)
            end_oldest();
        for (auto& report : std::exchange(m_reports, {}))
            report(*m_keeper);
    }
    int ready_descriptor() const override { return m_ready.get(); }
    // Reading, it looks at its connections now and then rather than watching them.
    std::optional<std::chrono::milliseconds> serve_within() override
    {
        return m_reads ? std::optional(10ms) : std::nullopt;
    }

    std::uint16_t port() const { return m_keeper->port(); }
    // Its runs so far.
    int runs() const { return m_runs; }
    BridgeConnections& keeper() { return *m_keeper; }

    // The server side of the connection that was accepted `index`-th.
    int socket(std::size_t index)
    {
        std::lock_guard lock(m_mutex);
        return index < m_sockets.size() ? m_sockets[index] : -1;
    }
    std::uint64_t id(int socket)
    {
        std::lock_guard lock(m_mutex);
        return m_ids[socket];
    }
    // Connections reported started.
    std::size_t accepted()
    {
        std::lock_guard lock(m_mutex);
        return m_sockets.size();
    }
    // Connections held, reported or not.
    std::size_t held()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    std::size_t full_answers()
    {
        std::lock_guard lock(m_mutex);
        return m_full;
    }
    // Reads what has arrived, as the server would before finding the head unfinished.
    void read_all(std::size_t index)
    {
        char bytes[4096];
        while (::recv(socket(index), bytes, sizeof bytes, MSG_DONTWAIT) > 0) { }
    }
    // Whether the keeper has shut the connection down, both ways: a peer that only left, or
    // bytes still unread, do not make it look so.
    bool shut_down(std::size_t index)
    {
        pollfd state{ socket(index), POLLIN, 0 };
        return ::poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
    }

    // Reads every byte its connections send, as the HTTP server does, and never answers.
    void read_everything() { m_reads = true; }
    // Connections handed over from now on are neither started nor read.
    void leave_unstarted() { m_leave_unstarted = true; }
    // Closes those without a report, as a server could that took one and then could not keep it.
    void close_unstarted_silently()
    {
        std::lock_guard lock(m_mutex);
        for (int socket : m_unstarted)
            ::close(socket);
        m_held -= m_unstarted.size();
        m_unstarted.clear();
        m_leave_unstarted = false;
    }
    // Ends its oldest open connection on its next run, and reports it.
    void end_one()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_to_end;
        }
        wake();
    }
    // Makes a report on the keeper's thread, as the server does, and waits for it.
    void report(std::function<void(BridgeConnections&)> make)
    {
        std::atomic<bool> made{ false };
        {
            std::lock_guard lock(m_mutex);
            m_reports.push_back([&](BridgeConnections& keeper) {
                make(keeper);
                made = true;
            });
        }
        wake();
        ASSERT_TRUE(wait_until([&] { return made.load(); }, 10s));
    }

private:
    void wake()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_ready.get(), &one, sizeof one);
    }
    // Reads what came, and ends a connection shut down or left, as the server does.
    void read_and_end()
    {
        char bytes[4096];
        for (auto& socket : m_sockets) {
            if (socket < 0)
                continue;
            ssize_t got = 0;
            while ((got = ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) { }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                end(socket);
        }
    }
    void end_oldest()
    {
        for (auto& socket : m_sockets) {
            if (socket >= 0)
                return end(socket);
        }
    }
    void end(int& socket)
    {
        m_keeper->closed(m_ids[socket]);
        ::close(socket);
        socket = -1;
        --m_held;
    }

    const StandInOptions m_options;
    std::unique_ptr<BridgeConnections> m_keeper;
    UniqueFd m_ready;
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<int> m_unstarted;
    std::map<int, std::uint64_t> m_ids;
    std::size_t m_held = 0;
    std::size_t m_full = 0;
    std::size_t m_to_end = 0;
    std::vector<std::function<void(BridgeConnections&)>> m_reports;
    std::atomic<bool> m_reads{ false };
    std::atomic<int> m_runs{ 0 };
    std::atomic<bool> m_leave_unstarted{ false };
};

const std::string REQUEST = "POST /ipc/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";

using Clients = std::vector<std::unique_ptr<RawConnection>>;

// One more client, once the server has taken its connection.
void add_client(StandInServer& server, Clients& clients)
{
    clients.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(wait_until([&] { return server.accepted() == clients.size(); }, 10s));
}

// The grace for a head begun is far above the test's own steps: on a loaded machine they may
// take seconds.
TEST(BridgeKeeper, AtTheLimitWhatAPeerSentDecidesNotWhatTheServerHasRead)
{
    ConnectionLimits limits{ 60s, 4 };
    limits.partial_grace = 3s;
    StandInServer server(limits);
    Clients clients;
    auto connect = [&] { add_client(server, clients); };
    // The oldest has its whole request waiting for a server that is busy elsewhere.
    connect();
    clients[0]->send(REQUEST);
    // A head the server has read all of, and still not whole.
    connect();
    clients[1]->send("GET / HTTP/1.1\r\nHo");
    const auto partial_sent = std::chrono::steady_clock::now();
    server.read_all(1);
    connect();
    connect();
    // Old enough to be judged silent.
    std::this_thread::sleep_for(100ms);

    // Each new connection makes room: first the silent ones, oldest first.
    connect();
    EXPECT_TRUE(wait_until([&] { return server.shut_down(2); }, 10s));
    connect();
    EXPECT_TRUE(wait_until([&] { return server.shut_down(3); }, 10s));
    EXPECT_FALSE(server.shut_down(0));
    EXPECT_FALSE(server.shut_down(1));
    // Then, once it is no longer young, the head that is not coming; never the waiting request.
    std::this_thread::sleep_until(partial_sent + limits.partial_grace + 100ms);
    clients[4]->send(REQUEST);
    clients[5]->send(REQUEST);
    connect();
    EXPECT_TRUE(wait_until([&] { return server.shut_down(1); }, 10s));
    EXPECT_FALSE(server.shut_down(0));
    EXPECT_FALSE(server.shut_down(4));
}

// A flood of requests left behind at once fills the connections with requests nobody waits for.
// A page's client between its connect and its send, or starved of the processor for a moment,
// must not be what makes the room.
TEST(BridgeKeeper, AtTheLimitARequestLeftBehindGoesBeforeAClientAboutToSend)
{
    StandInServer server({ 60s, 3 });
    Clients clients;
    auto connect = [&] { add_client(server, clients); };
    connect();
    clients[0]->send(REQUEST);
    connect();
    clients[1]->send(REQUEST);
    clients[1].reset();
    connect();
    // Long past the moment a silent connection may be judged.
    std::this_thread::sleep_for(100ms);

    connect();
    EXPECT_TRUE(wait_until([&] { return server.shut_down(1); }, 10s));
    EXPECT_FALSE(server.shut_down(2));
    EXPECT_FALSE(server.shut_down(0));
    clients[2]->send(REQUEST);
}

TEST(BridgeKeeper, APeerThatLeavesBeforeItsRequestIsWholeIsLetGoOnceItsBytesAreRead)
{
    StandInServer server({ 60s, 16 });
    std::vector<std::unique_ptr<RawConnection>> clients;
    const std::string cut_off[] = {
        "",
        "POST /ipc/echo HTTP/1.1\r\nHost: x\r\n",
        "POST /ipc/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n{}",
    };
    for (const auto& bytes : cut_off) {
        clients.push_back(std::make_unique<RawConnection>(server.port()));
        clients.back()->send(bytes);
    }
    ASSERT_TRUE(wait_until([&] { return server.accepted() == 3; }, 10s));
    // The last one's body was read: its head was whole.
    auto id = server.id(server.socket(2));
    server.report(
        [id](BridgeConnections& keeper) { keeper.request_head(id, BridgeConnections::AfterHead::Body); });
    server.read_all(1);
    server.read_all(2);
    clients.clear();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(wait_until([&] { return server.shut_down(i); }, 10s)) << cut_off[i];

    // A request that its peer sent whole before leaving waits for the server to read it.
    auto whole = std::make_unique<RawConnection>(server.port());
    whole->send(REQUEST);
    ASSERT_TRUE(wait_until([&] { return server.accepted() == 4; }, 10s));
    whole.reset();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(server.shut_down(3));
}

// The kernel's answer decides, before the server sees a byte: another user's connection, one
// whose peer has gone, and one the kernel could not place are closed, and none of them takes
// one of the two slots. Each kind of refusal is logged under a throttle of its own: the first
// of one kind does not silence the other.
TEST(BridgeKeeper, OnlyTheProgramsOwnUsersConnectionsReachTheServer)
{
    auto owners = std::make_shared<FakePeerOwners>();
    StandInServer server({ 60s, 2 }, owners);
    const Result<PeerOwner> refused[] = {
        PeerOwner{ PeerOwner::Kind::User, ::geteuid() + 1 },
        PeerOwner{ PeerOwner::Kind::Gone, 0 },
        Error{ "no answer" },
    };
    Clients strangers;
    StandardErrorPipe standard_error;
    ASSERT_TRUE(standard_error.open());
    for (int i = 0; i < 30; ++i) {
        // Its connect is accepted only once the keeper reads the queue: the answer is set first.
        auto stranger = std::make_unique<RawConnection>(server.port(), [&](int socket) {
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof any);
            sockaddr_in bound{};
            socklen_t size = sizeof bound;
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size);
            owners->set(ntohs(bound.sin_port), refused[i % 3]);
        });
        ASSERT_TRUE(stranger->connected());
        stranger->send(REQUEST);
        strangers.push_back(std::move(stranger));
    }
    for (auto& stranger : strangers)
        EXPECT_TRUE(stranger->closed_within(10s));
    EXPECT_TRUE(standard_error.read_for("bridge: refused a connection of another user", 10s))
        << standard_error.text();
    EXPECT_TRUE(
        standard_error.read_for("bridge: closed a connection whose user the kernel did not tell", 10s))
        << standard_error.text();
    EXPECT_EQ(server.accepted(), 0u);
    // The program's own clients still get both slots.
    Clients own;
    add_client(server, own);
    add_client(server, own);
    EXPECT_FALSE(server.shut_down(0));
    EXPECT_FALSE(server.shut_down(1));
}

// Heads sent in part and held, many more than the slots: they make room for a whole request
// behind them in the queue within seconds, not at their deadlines.
TEST(BridgeKeeper, HeldPartialHeadsMakeRoomForARequestBehindThem)
{
    StandInServer server({ 60s, 8 });
    server.read_everything();
    Clients held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send("GET / HTTP/1.1\r\nHost: x\r\n");
    }
    RawConnection page(server.port());
    page.send(REQUEST);
    // Each slot goes to one of the 40 before it: the page's comes after them all.
    EXPECT_TRUE(wait_until([&] { return server.accepted() == 41; }, 20s)) << server.accepted() << " taken";
}

// A server whose every run works 300 ms, with every slot held by a client that trickles its
// head: the connection waiting in hand gets a slot as the trickling heads' grace ends, as it
// would without the work. Counted in the server's runs, which a loaded machine only lengthens:
// half a second of grace is a few runs of 300 ms. (Each busy run was taken for the keeper's own
// stall, and the heads' graces moved on by it: the connection waited about 50 runs.)
TEST(BridgeKeeper, AServerThatWorksLongRunsPutsOffNoGrace)
{
    ConnectionLimits limits{ 60s, 8 };
    StandInServer server(limits, unknown_peer_owners(), { .busy = 300ms });
    server.read_everything();
    TricklingHeads trickling(
        server.port(), limits.max_connections, "GET / HTTP/1.1\r\nHost: x\r\nX-Trickle: ");
    ASSERT_TRUE(wait_until([&] { return server.accepted() == limits.max_connections; }, 60s));
    const int before = server.runs();
    RawConnection page(server.port());
    page.send(REQUEST);
    EXPECT_TRUE(wait_until([&] { return server.accepted() > limits.max_connections; }, 120s));
    EXPECT_LE(server.runs() - before, 12) << "runs of the server before the connection in hand was taken";
}

// Every connection handed over counts until the server reports it closed: a server that has
// stalled is handed no more than the keeper's cap, however long the flood lasts and whatever
// deadlines pass; the rest wait in the kernel's queue. One that reports nothing at all gets no
// more than the open connections; one that took its connections and then ends none gets those
// the keeper shut down besides.
TEST(BridgeKeeper, AServerThatEndsNothingIsNeverHandedMoreThanTheCap)
{
    const ConnectionLimits limits{ 200ms, 4 };
    const std::size_t cap = 2 * limits.max_connections;
    struct Case {
        bool reports;
        std::size_t held;
    };
    for (const Case& c : { Case{ false, limits.max_connections }, Case{ true, cap } }) {
        StandInServer server(limits, unknown_peer_owners(), { .reports = c.reports });
        Clients clients;
        std::size_t most = 0;
        for (int i = 0; i < 40; ++i) {
            clients.push_back(std::make_unique<RawConnection>(server.port()));
            ASSERT_TRUE(clients.back()->connected());
            if (i % 2 == 0)
                clients.back()->send("GET / HTTP/1.1\r\nHost: x\r\n");
            most = std::max(most, server.held());
        }
        EXPECT_TRUE(wait_until([&] { return server.held() == c.held; }, 10s)) << server.held() << " held";
        // Many deadlines and graces later.
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(50ms);
            most = std::max(most, server.held());
        }
        EXPECT_EQ(server.held(), c.held) << "reports: " << c.reports;
        EXPECT_LE(most, cap);
        EXPECT_EQ(server.full_answers(), 0u);
    }
}

// A server that says it is full keeps nothing: the connection waits in hand, open, until the
// server ends one of its own.
TEST(BridgeKeeper, AConnectionTheServerHasNoRoomForWaitsInHand)
{
    StandInServer server({ 60s, 16 }, unknown_peer_owners(), { .room = 2 });
    Clients clients;
    add_client(server, clients);
    add_client(server, clients);
    clients.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(wait_until([&] { return server.full_answers() > 0; }, 10s));
    EXPECT_FALSE(clients[2]->closed_within(300ms));
    EXPECT_EQ(server.accepted(), 2u);

    server.end_one();
    EXPECT_TRUE(wait_until([&] { return server.accepted() == 3; }, 10s));
    EXPECT_FALSE(clients[2]->closed_within(100ms));
}

// The server closed a connection it was handed without a report; the next connection that the
// kernel gives the same descriptor is a new one, and inherits nothing of it.
TEST(BridgeKeeper, ADescriptorClosedWithoutAReportIsNotTakenForTheNextConnection)
{
    StandInServer server({ 60s, 16 });
    server.leave_unstarted();
    {
        // Its peer leaves while the server holds it unstarted.
        RawConnection left(server.port());
        ASSERT_TRUE(left.connected());
    }
    std::this_thread::sleep_for(300ms);
    server.close_unstarted_silently();
    Clients clients;
    add_client(server, clients);
    // Had it inherited "peer left", it would go at once, having sent nothing.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(server.shut_down(0));
    clients[0]->send(REQUEST);
}

TEST(BridgeKeeper, ConnectionsLeaveTheProgramAReserveOfDescriptors)
{
    struct Case {
        std::size_t limit;
        std::size_t open;
        std::size_t connections;
    };
    const Case cases[] = {
        // Plenty: the limit as it was asked for.
        { 20000, 30, 256 },
        { 1024, 30, 256 },
        // A reserve of 64 and room for connections shut down but not yet ended.
        { 400, 30, (400 - 30 - 64) / 2 },
        // Few: the reserve is half of what is free.
        { 64, 20, (64 - 20 - 22) / 2 },
        // However few, the page keeps a handful.
        { 40, 38, MIN_CONNECTIONS },
        { 10, 30, MIN_CONNECTIONS },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_to_descriptors({}, c.limit, c.open).max_connections, c.connections)
            << c.limit << " descriptors, " << c.open << " open";
    }
    // Never more than asked for.
    EXPECT_EQ(fit_to_descriptors({ 60s, 6 }, 20000, 30).max_connections, 6u);
}

} // namespace
