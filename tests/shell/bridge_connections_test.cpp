// The keeper on its own, with a stand-in server that takes each connection and reads only what
// a test tells it to: what the keeper closes must follow from what each peer sent, whatever the
// server has parsed.

#include "platform/fake_peer_owners.h"
#include "shell/bridge_connections.h"
#include "shell/http_client.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;

namespace {

// Takes every connection as the HTTP server would, on a thread of its own, and reads nothing
// unless told to.
class LaggingServer {
public:
    explicit LaggingServer(
        ConnectionLimits limits, std::shared_ptr<PeerOwners> owners = unknown_peer_owners())
        : m_keeper(BridgeConnections::listen(0, limits, std::move(owners)).value())
    {
        m_taker = std::thread([this] { take(); });
        auto running = m_keeper->run(
            [this](int socket, const sockaddr*, socklen_t) {
                std::lock_guard lock(m_mutex);
                m_handed.push_back(socket);
                m_changed.notify_all();
                return true;
            },
            [this] {
                // As the HTTP server's thread does with a connection handed over for nothing: it
                // reports its start once it has gone through what it holds.
                std::lock_guard lock(m_mutex);
                ++m_wakes;
                m_wake_pending = true;
                m_changed.notify_all();
            });
        EXPECT_TRUE(running);
    }
    ~LaggingServer()
    {
        m_keeper->stop();
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            m_changed.notify_all();
        }
        m_taker.join();
        for (int socket : m_sockets) {
            if (socket < 0)
                continue;
            m_keeper->closed(m_ids[socket]);
            ::close(socket);
        }
    }

    std::uint16_t port() const { return m_keeper->port(); }
    BridgeConnections& keeper() { return *m_keeper; }
    int wakes() const { return m_wakes; }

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
    std::size_t accepted()
    {
        std::lock_guard lock(m_mutex);
        return m_sockets.size();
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
    // Closes those without a report, as the HTTP server can when it cannot take one.
    void close_unstarted_silently()
    {
        std::lock_guard lock(m_mutex);
        for (int socket : m_unstarted)
            ::close(socket);
        m_unstarted.clear();
        m_leave_unstarted = false;
    }

private:
    void take()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait_for(lock, 10ms, [&] { return m_quit || m_wake_pending || !m_handed.empty(); });
            if (m_quit)
                return;
            if (m_reads)
                read_and_end(lock);
            if (std::exchange(m_wake_pending, false)) {
                lock.unlock();
                m_keeper->started(-1);
                lock.lock();
            }
            if (m_handed.empty())
                continue;
            int socket = m_handed.front();
            m_handed.erase(m_handed.begin());
            if (m_leave_unstarted) {
                m_unstarted.push_back(socket);
                continue;
            }
            lock.unlock();
            auto id = m_keeper->started(socket);
            lock.lock();
            m_ids[socket] = id;
            m_sockets.push_back(socket);
        }
    }

    // Reads what came, and ends a connection shut down or left, as the server does: its report
    // goes without the mutex, which the keeper's hand-over takes.
    void read_and_end(std::unique_lock<std::mutex>& lock)
    {
        char bytes[4096];
        std::vector<std::pair<int, std::uint64_t>> ended;
        for (auto& socket : m_sockets) {
            if (socket < 0)
                continue;
            ssize_t got = 0;
            while ((got = ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) { }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                ended.emplace_back(socket, m_ids[socket]);
                socket = -1;
            }
        }
        lock.unlock();
        for (auto [socket, id] : ended) {
            m_keeper->closed(id);
            ::close(socket);
        }
        lock.lock();
    }

    std::unique_ptr<BridgeConnections> m_keeper;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    std::vector<int> m_handed;
    std::thread m_taker;
    std::vector<int> m_sockets;
    std::vector<int> m_unstarted;
    std::map<int, std::uint64_t> m_ids;
    std::atomic<int> m_wakes{ 0 };
    std::atomic<bool> m_reads{ false };
    bool m_wake_pending = false;
    std::atomic<bool> m_leave_unstarted{ false };
};

const std::string REQUEST = "POST /ipc/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";

using Clients = std::vector<std::unique_ptr<RawConnection>>;

// One more client, once the server has taken its connection.
void add_client(LaggingServer& server, Clients& clients)
{
    clients.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(wait_until([&] { return server.accepted() == clients.size(); }, 10s));
}

TEST(BridgeKeeper, AtTheLimitWhatAPeerSentDecidesNotWhatTheServerHasRead)
{
    LaggingServer server({ 60s, 4 });
    Clients clients;
    auto connect = [&] { add_client(server, clients); };
    // The oldest has its whole request waiting for a server that is busy elsewhere.
    connect();
    clients[0]->send(REQUEST);
    // A head the server has read all of, and still not whole.
    connect();
    clients[1]->send("GET / HTTP/1.1\r\nHo");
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
    std::this_thread::sleep_for(1100ms);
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
    LaggingServer server({ 60s, 3 });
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
    LaggingServer server({ 60s, 16 });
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
    server.keeper().request_head(server.id(server.socket(2)), BridgeConnections::AfterHead::Body);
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

TEST(BridgeKeeper, ARequestLeftUnreadWakesTheServer)
{
    LaggingServer server({ 60s, 16 });
    RawConnection client(server.port());
    client.send(REQUEST);
    EXPECT_TRUE(wait_until([&] { return server.wakes() > 0; }, 10s));
    // Once read and whole, it is the server's to answer, and no reason to wake it.
    server.keeper().request_head(server.id(server.socket(0)), BridgeConnections::AfterHead::Program);
    server.read_all(0);
    std::this_thread::sleep_for(300ms);
    int woken = server.wakes();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.wakes(), woken);
}

// The kernel's answer decides, before the server sees a byte: another user's connection, one
// whose peer has gone, and one the kernel could not place are closed, and none of them takes
// one of the two slots.
TEST(BridgeKeeper, OnlyTheProgramsOwnUsersConnectionsReachTheServer)
{
    auto owners = std::make_shared<FakePeerOwners>();
    LaggingServer server({ 60s, 2 }, owners);
    const Result<PeerOwner> refused[] = {
        PeerOwner{ PeerOwner::Kind::User, ::geteuid() + 1 },
        PeerOwner{ PeerOwner::Kind::Gone, 0 },
        Error{ "no answer" },
    };
    Clients strangers;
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
    LaggingServer server({ 60s, 8 });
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

// The server closed a connection it was handed without a report; the next connection that the
// kernel gives the same descriptor is a new one, and inherits nothing of it.
TEST(BridgeKeeper, ADescriptorClosedWithoutAReportIsNotTakenForTheNextConnection)
{
    LaggingServer server({ 60s, 16 });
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
