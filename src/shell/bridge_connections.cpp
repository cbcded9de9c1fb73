#include "shell/bridge_connections.h"

#include "common/loopback_address.h"
#include "common/unique_fd.h"
#include "shell/background_log.h"
#include "shell/stall_watch.h"
#include "shell/throttled_log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmorin {

namespace {

using Clock = std::chrono::steady_clock;

// Without descriptors or memory, the next try to accept comes after this pause.
constexpr std::chrono::milliseconds RETRY_PAUSE{ 200 };
// Bytes that wait unread when the keeper would judge their connection are looked at again this
// soon, should the server not have read them by then.
constexpr std::chrono::milliseconds LOOK_AGAIN{ 25 };
// While a deadline runs, the loop wakes at least this often, so that a stall of its thread is
// seen to within this much even when what woke it came during the stall.
constexpr std::chrono::milliseconds STALL_WATCH{ 100 };
// Connections taken per wake-up, so that a flood of them cannot keep deadlines from running.
constexpr int ACCEPTS_PER_WAKE = 64;
// The epoll keys of the keeper's own descriptors; connections' ids start above them.
constexpr std::uint64_t WAKE_KEY = 0;
constexpr std::uint64_t LISTEN_KEY = 1;
constexpr std::uint64_t SERVER_KEY = 2;
constexpr std::uint64_t FIRST_ID = 3;

Result<UniqueFd> listening_socket(std::uint16_t port)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket)
        return Error::from_errno("bridge: socket");
    int yes = 1;
    // A port that the previous program's connections still linger on is free to take again.
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback_address(port);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Error::from_errno("bridge: listen on 127.0.0.1:" + std::to_string(port));
    // A flood waits in the kernel's queue rather than being turned away there.
    if (::listen(socket.get(), SOMAXCONN) != 0)
        return Error::from_errno("bridge: listen");
    return socket;
}

std::uint16_t local_port(int socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool short_of_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

struct PeerReading {
    // Every byte the peer has sent, read by the server or not.
    std::uint64_t received = 0;
    // Since its last byte, or since its connect when it sent none: the kernel's queue included.
    std::chrono::milliseconds quiet{ 0 };
};

// The kernel's TCP state of the socket; none when it cannot tell, or its state stops short of
// the first `needed` bytes (an older kernel's is shorter).
std::optional<tcp_info> tcp_state(int socket, std::size_t needed)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < needed)
        return std::nullopt;
    return info;
}

std::optional<PeerReading> read_peer(int socket)
{
    auto state_read = tcp_state(socket, offsetof(tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t));
    if (!state_read)
        return std::nullopt;
    const tcp_info& info = *state_read;
    // The count takes in the peer's end, which is no byte. The kernel's states (linux/tcp.h has
    // the info but not its states, and glibc's header clashes with it).
    constexpr std::uint8_t TIME_WAIT = 6, CLOSE = 7, CLOSE_WAIT = 8, LAST_ACK = 9, CLOSING = 11;
    const auto state = info.tcpi_state;
    bool peer_ended = state == CLOSE_WAIT || state == LAST_ACK || state == CLOSING || state == TIME_WAIT
        || state == CLOSE;
    return PeerReading{ info.tcpi_bytes_received - (peer_ended && info.tcpi_bytes_received > 0 ? 1 : 0),
        std::chrono::milliseconds(info.tcpi_last_data_recv) };
}

// Bytes in one of the socket's queues; -1 when it cannot tell.
int queued_bytes(int socket, unsigned long queue)
{
    int bytes = 0;
    if (::ioctl(socket, queue, &bytes) != 0)
        return -1;
    return bytes;
}

// Bytes that wait in the socket for the server to read them.
int unread_bytes(int socket)
{
    return queued_bytes(socket, SIOCINQ);
}

// Bytes written to the socket that its client has not yet taken.
int untaken_bytes(int socket)
{
    return queued_bytes(socket, SIOCOUTQ);
}

// A count that grows as the client takes what is written to it; none when the kernel cannot tell.
std::optional<std::uint64_t> taken_count(int socket)
{
    auto info = tcp_state(socket, offsetof(tcp_info, tcpi_bytes_acked) + sizeof(std::uint64_t));
    if (!info)
        return std::nullopt;
    return info->tcpi_bytes_acked;
}

std::size_t open_descriptor_count()
{
    std::size_t count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder))
            count += entry->d_name[0] != '.';
        ::closedir(folder);
    }
    return count;
}

void keep_earliest(std::optional<Clock::time_point>& earliest, Clock::time_point candidate)
{
    if (!earliest || candidate < *earliest)
        earliest = candidate;
}

} // namespace

ConnectionLimits fit_to_descriptors(ConnectionLimits limits, std::size_t descriptor_limit, std::size_t open)
{
    std::size_t free = descriptor_limit > open ? descriptor_limit - open : 0;
    std::size_t reserve = std::min(RESERVED_DESCRIPTORS, free / 2);
    // Shut-down connections the server has yet to end hold descriptors too: up to as many again.
    std::size_t fitting = (free - reserve) / 2;
    limits.max_connections = std::min(limits.max_connections, std::max(fitting, MIN_CONNECTIONS));
    return limits;
}

struct BridgeConnections::Impl {
    enum class Stage { AwaitingHead, ReadingBody, Program, CommandReply, Answer, Stream };

    struct Connection {
        int socket = -1;
        Clock::time_point accepted;
        // Set once the server has reported taking it: only then is its descriptor surely still
        // its own.
        bool started = false;
        Stage stage = Stage::AwaitingHead;
        std::optional<Clock::time_point> deadline;
        // What the keeper's own stalls may still move its deadline by: the deadline's length.
        Clock::duration forgivable{};
        // Of a command reply, what its client had taken when last looked at.
        std::optional<std::uint64_t> taken;
        // Shut down, and ended by the server soon.
        bool closing = false;
        // Its peer has closed its side.
        bool peer_left = false;
        // Since when its answer, a page file or a refusal, has been going out.
        Clock::time_point answering_since;
        bool watched = false;
        std::function<void()> peer_gone;
    };

    // A connection accepted while it had no room, waiting for some.
    struct Parked {
        UniqueFd socket;
        sockaddr_storage peer{};
        socklen_t peer_size = 0;
    };

    ConnectionLimits limits;
    UniqueFd epoll;
    UniqueFd wake_fd;
    Server* server = nullptr;
    std::thread thread;
    std::atomic<bool> quit{ false };
    std::shared_ptr<PeerOwners> owners;
    const uid_t own_user = ::geteuid();
    // Never written from this thread: a blocked standard error would stop it.
    BackgroundLog log;
    // One throttle each: a flood of one kind must not silence the other.
    ThrottledLog other_users{ log };
    ThrottledLog unanswered{ log };

    // The listening socket is also closed and opened again from the main thread.
    mutable std::mutex listener_mutex;
    UniqueFd listener;
    bool listener_armed = false;
    std::uint16_t port = 0;

    // Connections to shut down, asked for from any thread.
    std::mutex asked_mutex;
    std::vector<std::uint64_t> asked_to_close;

    // The rest is the keeper's thread's, and the caller's once that has ended.
    // Accepting waits until then for descriptors or memory, unless a connection ends first.
    std::optional<Clock::time_point> paused_until;
    // Room is not looked for again before this, unless a connection ends.
    std::optional<Clock::time_point> room_retry;
    std::optional<Parked> parked;
    std::uint64_t next_id = FIRST_ID;
    // Every connection handed to the server and not yet reported closed, by id, which is the
    // order they were accepted in.
    std::map<std::uint64_t, Connection> connections;
    std::unordered_map<int, std::uint64_t> by_socket;
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines;
    // Those whose peer has left, not yet shut down.
    std::set<std::uint64_t> departed;
    // Not shut down.
    std::size_t open = 0;
    StallWatch stall_watch;

    ~Impl() { stop(); }

    void notify()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd.get(), &one, sizeof one);
    }

    void stop()
    {
        if (thread.joinable()) {
            quit = true;
            notify();
            thread.join();
        }
        std::lock_guard lock(listener_mutex);
        close_listener();
        parked.reset();
    }

    // Under the listener's mutex.
    void arm_listener_locked(bool armed)
    {
        if (!listener || armed == listener_armed)
            return;
        epoll_event event{};
        event.events = armed ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
        event.data.u64 = LISTEN_KEY;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event);
        listener_armed = armed;
    }

    void arm_listener(bool armed)
    {
        std::lock_guard lock(listener_mutex);
        arm_listener_locked(armed);
    }

    // Under the listener's mutex.
    Result<void> open_listener(std::uint16_t wanted)
    {
        auto socket = listening_socket(wanted);
        if (!socket)
            return socket.error();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = LISTEN_KEY;
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, socket->get(), &event) != 0)
            return Error::from_errno("bridge: epoll");
        port = local_port(socket->get());
        listener = std::move(*socket);
        listener_armed = true;
        return {};
    }

    // Under the listener's mutex.
    void close_listener()
    {
        if (!listener)
            return;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
        listener.reset();
        listener_armed = false;
    }

    Connection* find(std::uint64_t id)
    {
        auto it = connections.find(id);
        return it == connections.end() ? nullptr : &it->second;
    }

    void set_deadline(std::uint64_t id, Connection& connection, std::optional<Clock::time_point> deadline)
    {
        if (connection.deadline)
            deadlines.erase({ *connection.deadline, id });
        connection.deadline = deadline;
        if (deadline)
            deadlines.emplace(*deadline, id);
    }

    void clear_deadline(std::uint64_t id, Connection& connection)
    {
        set_deadline(id, connection, std::nullopt);
    }

    // A deadline `length` from `now`, which the keeper's own stalls may move by as much again.
    void start_deadline(
        std::uint64_t id, Connection& connection, Clock::time_point now, Clock::duration length)
    {
        set_deadline(id, connection, now + length);
        connection.forgivable = length;
    }

    // The entry goes; its descriptor is the server's, or already closed.
    void forget(std::map<std::uint64_t, Connection>::iterator it)
    {
        auto& [id, connection] = *it;
        if (auto known = by_socket.find(connection.socket); known != by_socket.end() && known->second == id)
            by_socket.erase(known);
        clear_deadline(id, connection);
        departed.erase(id);
        if (!connection.closing)
            --open;
        connections.erase(it);
    }

    // The server meets the shutdown on its next read or write and closes the connection; until
    // it reports so, the descriptor is still the connection's.
    void shut(std::uint64_t id, Connection& connection)
    {
        if (connection.closing)
            return;
        connection.closing = true;
        --open;
        clear_deadline(id, connection);
        departed.erase(id);
        ::shutdown(connection.socket, SHUT_RDWR);
    }

    static bool request_unfinished(const Connection& connection)
    {
        return connection.stage == Stage::AwaitingHead || connection.stage == Stage::ReadingBody;
    }

    // What other threads asked to close.
    void close_asked()
    {
        std::vector<std::uint64_t> asked;
        {
            std::lock_guard lock(asked_mutex);
            asked.swap(asked_to_close);
        }
        for (std::uint64_t id : asked) {
            if (auto* connection = find(id); connection && connection->started)
                shut(id, *connection);
        }
    }

    // When a head the server has all of, and still not whole, may go; now at the earliest. Judged
    // by the peer's quiet, the time in the kernel's queue included, or by its accept for a client
    // that trickles. None while bytes of it wait unread: the server reads them, and judges them
    // with what it has, on its next run.
    std::optional<Clock::time_point> head_given_up(
        const Connection& connection, const PeerReading& peer, Clock::time_point now) const
    {
        if (unread_bytes(connection.socket) != 0)
            return std::nullopt;
        const auto grace = limits.partial_grace;
        auto by_accept = connection.accepted + grace;
        auto by_quiet = now + (grace - std::min(peer.quiet, grace));
        return std::min(by_accept, by_quiet);
    }

    // Room for a connection in hand, or descriptors when the process has none left. Requests
    // whose clients have left go first, then every connection past its grace at once: a flood
    // makes room as fast as its connections can be judged. Without room, `room_retry` says when
    // one may go; until then, or until a connection ends, nothing is looked at again.
    bool make_room(Clock::time_point now, bool for_descriptors = false)
    {
        if (!for_descriptors && open < limits.max_connections)
            return true;
        if (!for_descriptors && room_retry && now < *room_retry)
            return false;
        room_retry.reset();
        std::optional<Clock::time_point> retry;
        std::vector<std::uint64_t> going;
        for (std::uint64_t id : departed) {
            const auto* connection = find(id);
            if (connection && connection->started && connection->stage != Stage::Stream)
                going.push_back(id);
        }
        // Requests whose clients have left go first: a client between its connect and its send,
        // or starved of the processor for a moment, looks like a silent one.
        for (std::uint64_t id : going)
            shut(id, connections.at(id));
        if (open < limits.max_connections || (for_descriptors && !going.empty()))
            return true;
        going.clear();
        for (auto& [id, connection] : connections) {
            if (connection.closing || connection.peer_left || !connection.started)
                continue;
            std::optional<Clock::time_point> due;
            if (connection.stage == Stage::AwaitingHead) {
                auto peer = read_peer(connection.socket);
                if (!peer)
                    continue;
                if (peer->received == 0)
                    due = now + (limits.silence_grace - std::min(peer->quiet, limits.silence_grace));
                else
                    due = head_given_up(connection, *peer, now);
                if (!due)
                    due = now + LOOK_AGAIN;
            } else if (connection.stage == Stage::Answer) {
                due = connection.answering_since + limits.answer_grace;
                // Taken whole: the server ends it.
                if (*due <= now && untaken_bytes(connection.socket) == 0)
                    continue;
            } else {
                continue;
            }
            if (*due <= now)
                going.push_back(id);
            else
                keep_earliest(retry, *due);
        }
        for (std::uint64_t id : going)
            shut(id, connections.at(id));
        if (for_descriptors)
            return !going.empty();
        if (open < limits.max_connections)
            return true;
        room_retry = retry;
        return false;
    }

    // The server takes the connection in hand; false, and it stays in hand, when the server
    // holds all it may or the connection cannot be watched yet.
    bool place(Clock::time_point now)
    {
        int descriptor = parked->socket.get();
        // The kernel gives a number again only once it is free: the server closed its last
        // holder without a report, and what the keeper knew of it is stale.
        if (auto stale = by_socket.find(descriptor); stale != by_socket.end())
            forget(connections.find(stale->second));
        std::uint64_t id = next_id++;
        auto& connection = connections[id];
        connection.socket = descriptor;
        connection.accepted = now;
        by_socket[descriptor] = id;
        ++open;
        start_deadline(id, connection, now, limits.first_request_timeout);
        // A peer that leaves is told at once: the server may never read again a socket whose
        // last bytes came with the end.
        epoll_event event{};
        event.events = EPOLLRDHUP | EPOLLONESHOT;
        event.data.u64 = id;
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, descriptor, &event) != 0) {
            // Unwatched, a stream whose peer left would be told only at its next event: the
            // connection waits in hand, as when descriptors run short.
            forget(connections.find(id));
            paused_until = now + RETRY_PAUSE;
            return false;
        }
        // The server reports the start from within.
        auto taken
            = server->take(descriptor, reinterpret_cast<const sockaddr*>(&parked->peer), parked->peer_size);
        if (taken == Server::Taken::Full) {
            ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, descriptor, nullptr);
            forget(connections.find(id));
            return false;
        }
        parked->socket.release();
        parked.reset();
        // Closed: the server may have reported it closed already.
        if (auto it = connections.find(id); taken == Server::Taken::Closed && it != connections.end())
            forget(it);
        return true;
    }

    // Whether the connection in hand went to the server, or was closed by it.
    bool place_parked(Clock::time_point now)
    {
        if (connections.size() >= 2 * limits.max_connections || !make_room(now) || !place(now)) {
            arm_listener(false);
            return false;
        }
        return true;
    }

    // Whether the connection's peer is served.
    bool peer_served(const sockaddr_storage& peer, std::uint16_t local_port)
    {
        if (peer.ss_family != AF_INET)
            return false;
        auto owner = owners->owner(reinterpret_cast<const sockaddr_in&>(peer), loopback_address(local_port));
        if (!owner) {
            unanswered.write(
                "bridge: closed a connection whose user the kernel did not tell: " + owner.error().message);
            return false;
        }
        switch (owner->kind) {
        case PeerOwner::Kind::Unknown:
            return true;
        case PeerOwner::Kind::Gone:
            return false;
        case PeerOwner::Kind::User:
            if (owner->user == own_user)
                return true;
            other_users.write(
                "bridge: refused a connection of another user (" + std::to_string(owner->user) + ")");
            return false;
        }
        return false;
    }

    // Takes connections from the queue while there is room for them.
    void accept_some()
    {
        for (int taken = 0; taken < ACCEPTS_PER_WAKE; ++taken) {
            auto now = Clock::now();
            if (paused_until && now < *paused_until)
                return;
            paused_until.reset();
            if (parked) {
                if (!place_parked(now))
                    return;
                continue;
            }
            // Shut-down connections the server has yet to end count too, up to a bound.
            if (connections.size() >= 2 * limits.max_connections) {
                arm_listener(false);
                return;
            }
            Parked accepted;
            accepted.peer_size = sizeof accepted.peer;
            std::uint16_t local_port = 0;
            int error = 0;
            {
                std::lock_guard lock(listener_mutex);
                if (!listener)
                    return;
                accepted.socket
                    = UniqueFd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&accepted.peer),
                        &accepted.peer_size, SOCK_NONBLOCK | SOCK_CLOEXEC));
                error = errno;
                local_port = port;
                if (!accepted.socket && (error == EAGAIN || error == EWOULDBLOCK)) {
                    arm_listener_locked(true);
                    return;
                }
            }
            if (!accepted.socket) {
                if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                    continue;
                // Connections that may go give their descriptors back, and accepting goes on
                // once one has ended; without one, after a pause.
                if (short_of_resources(error))
                    make_room(now, true);
                paused_until = now + RETRY_PAUSE;
                arm_listener(false);
                return;
            }
            if (!peer_served(accepted.peer, local_port))
                continue;
            parked = std::move(accepted);
            if (!place_parked(Clock::now()))
                return;
        }
        arm_listener(true);
    }

    // Time the thread stood still is given back to every deadline, up to the deadline's own
    // length in all: however the stalls come, a deadline holds within twice its length. The
    // graces at the limit stay: they choose which connection gets a slot, and never move.
    void make_up_for(Clock::duration stood)
    {
        std::set<std::pair<Clock::time_point, std::uint64_t>> moved;
        for (const auto& [at, id] : deadlines) {
            auto& connection = connections.at(id);
            auto by = std::min(stood, connection.forgivable);
            connection.forgivable -= by;
            connection.deadline = at + by;
            moved.emplace(at + by, id);
        }
        deadlines.swap(moved);
    }

    struct Reading {
        Clock::time_point at;
        // Since the last reading, and made up for.
        bool stood_still = false;
    };

    // The clocks read on this thread.
    Reading watch_for_stalls(std::optional<Clock::duration> next_within)
    {
        auto clocks = read_thread_clocks();
        auto stood = stall_watch.read(clocks, next_within);
        if (stood != Clock::duration::zero())
            make_up_for(stood);
        return { clocks.wall, stood != Clock::duration::zero() };
    }

    // Whether the client of a command reply has taken some of it since it was last looked at.
    static bool reply_taken_on(Connection& connection)
    {
        auto taken = taken_count(connection.socket);
        if (!taken || taken == connection.taken)
            return false;
        connection.taken = taken;
        return true;
    }

    // What is past its time is shut down; a command reply whose client still takes it is looked
    // at again later. A connection the server never reported taking is not: its descriptor may
    // already be another's. It counts until its number comes back.
    void enforce_deadlines(Clock::time_point now)
    {
        while (!deadlines.empty() && deadlines.begin()->first <= now) {
            auto id = deadlines.begin()->second;
            auto& connection = connections.at(id);
            if (!connection.started)
                clear_deadline(id, connection);
            else if (connection.stage == Stage::CommandReply && reply_taken_on(connection))
                start_deadline(id, connection, now, limits.reply_idle_timeout);
            else
                shut(id, connection);
        }
    }

    // After a run of the server, which reads and judges in one go: a connection whose peer left,
    // and whose every byte the server has read without a whole request, can never be answered.
    // Whether one is left whose bytes still wait.
    bool end_abandoned()
    {
        std::vector<std::uint64_t> going;
        bool waiting = false;
        for (std::uint64_t id : departed) {
            auto& connection = connections.at(id);
            if (!connection.started || !request_unfinished(connection))
                continue;
            if (unread_bytes(connection.socket) == 0)
                going.push_back(id);
            else
                waiting = true;
        }
        for (std::uint64_t id : going)
            shut(id, connections.at(id));
        return waiting;
    }

    // Milliseconds until the next deadline, the end of a pause or the server's timers; -1: none.
    int wait_time(Clock::time_point now, bool look_again)
    {
        std::optional<Clock::time_point> next = paused_until;
        if (!deadlines.empty())
            keep_earliest(next, std::min(deadlines.begin()->first, now + STALL_WATCH));
        if (parked && room_retry)
            keep_earliest(next, *room_retry);
        if (look_again)
            keep_earliest(next, now + LOOK_AGAIN);
        if (auto due = server->serve_within())
            keep_earliest(next, now + *due);
        if (!next)
            return -1;
        // Rounded up, so that the wake does not come before it; work due now is served at once.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }

    void loop()
    {
        int timeout = 0;
        // Once only, so that stalls in every run cannot put judging off for good.
        bool served_again = false;
        while (true) {
            watch_for_stalls(timeout < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(timeout)));
            epoll_event events[64];
            int count = ::epoll_wait(epoll.get(), events, 64, timeout);
            if (count < 0 && errno != EINTR) {
                log.write(
                    "bridge: waiting for connections failed: " + Error::from_errno("epoll_wait").message);
                return;
            }
            if (quit)
                return;
            for (int i = 0; i < std::max(count, 0); ++i) {
                std::uint64_t key = events[i].data.u64;
                if (key == WAKE_KEY) {
                    std::uint64_t drained = 0;
                    [[maybe_unused]] auto read = ::read(wake_fd.get(), &drained, sizeof drained);
                } else if (key >= FIRST_ID) {
                    // A stream's peer left or spoke: its watch fires once.
                    auto* connection = find(key);
                    if (connection && connection->watched) {
                        connection->watched = false;
                        std::exchange(connection->peer_gone, {})();
                    } else if (connection && !connection->closing) {
                        connection->peer_left = true;
                        departed.insert(key);
                    }
                }
            }
            close_asked();
            // The server reads what came before anything is judged: bytes that came in time
            // while this thread stood still are the client's.
            watch_for_stalls(Clock::duration::zero());
            server->serve();
            // Stood still within that run, the server may have looked for bytes before they came:
            // it runs once more first.
            auto served = watch_for_stalls(Clock::duration::zero());
            if (served.stood_still && !served_again) {
                served_again = true;
                timeout = 0;
                continue;
            }
            served_again = false;
            // Judged as things stood when the server had run: a stall from here on, before the
            // next reading can see it, counts against no client.
            enforce_deadlines(served.at);
            bool look_again = end_abandoned();
            // A connection that ended may have made room; accepting arms the listener or not.
            accept_some();
            timeout = wait_time(Clock::now(), look_again);
        }
    }
};

Result<std::unique_ptr<BridgeConnections>> BridgeConnections::listen(
    std::uint16_t port, ConnectionLimits limits, std::shared_ptr<PeerOwners> owners)
{
    auto impl = std::make_unique<Impl>();
    impl->owners = std::move(owners);
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        limits = fit_to_descriptors(limits, descriptors.rlim_cur, open_descriptor_count());
    impl->limits = limits;
    impl->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    impl->wake_fd = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!impl->epoll || !impl->wake_fd)
        return Error::from_errno("bridge: epoll");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WAKE_KEY;
    if (::epoll_ctl(impl->epoll.get(), EPOLL_CTL_ADD, impl->wake_fd.get(), &event) != 0)
        return Error::from_errno("bridge: epoll");
    {
        std::lock_guard lock(impl->listener_mutex);
        if (auto opened = impl->open_listener(port); !opened)
            return opened.error();
    }
    return std::unique_ptr<BridgeConnections>(new BridgeConnections(std::move(impl)));
}

BridgeConnections::BridgeConnections(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

BridgeConnections::~BridgeConnections() = default;

Result<void> BridgeConnections::run(Server& server)
{
    m_impl->server = &server;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = SERVER_KEY;
    if (::epoll_ctl(m_impl->epoll.get(), EPOLL_CTL_ADD, server.ready_descriptor(), &event) != 0)
        return Error::from_errno("bridge: epoll");
    try {
        m_impl->thread = std::thread([impl = m_impl.get()] { impl->loop(); });
        // Told apart from the program's other threads in top and /proc, from the start.
        ::pthread_setname_np(m_impl->thread.native_handle(), "bridge-keeper");
    } catch (const std::system_error& error) {
        return Error{ std::string("bridge: no thread for connections: ") + error.what() };
    }
    return {};
}

void BridgeConnections::stop()
{
    m_impl->stop();
}

void BridgeConnections::wake()
{
    m_impl->notify();
}

std::uint16_t BridgeConnections::port() const
{
    std::lock_guard lock(m_impl->listener_mutex);
    return m_impl->port;
}

const ConnectionLimits& BridgeConnections::limits() const
{
    return m_impl->limits;
}

void BridgeConnections::stop_listening()
{
    std::lock_guard lock(m_impl->listener_mutex);
    m_impl->close_listener();
}

Result<void> BridgeConnections::listen_again()
{
    {
        std::lock_guard lock(m_impl->listener_mutex);
        if (m_impl->listener)
            return {};
        if (auto opened = m_impl->open_listener(m_impl->port); !opened)
            return opened.error();
    }
    m_impl->notify();
    return {};
}

std::uint64_t BridgeConnections::started(int socket)
{
    auto known = m_impl->by_socket.find(socket);
    if (known == m_impl->by_socket.end())
        return 0;
    auto& connection = m_impl->connections.at(known->second);
    if (connection.started)
        return 0;
    connection.started = true;
    return known->second;
}

void BridgeConnections::request_head(std::uint64_t id, AfterHead next)
{
    auto* connection = m_impl->find(id);
    if (!connection || connection->closing)
        return;
    auto now = Clock::now();
    switch (next) {
    case AfterHead::Body:
        connection->stage = Impl::Stage::ReadingBody;
        m_impl->start_deadline(id, *connection, now, m_impl->limits.body_timeout);
        break;
    case AfterHead::Program:
        connection->stage = Impl::Stage::Program;
        m_impl->clear_deadline(id, *connection);
        break;
    case AfterHead::Answer:
        connection->stage = Impl::Stage::Answer;
        connection->answering_since = now;
        m_impl->start_deadline(id, *connection, now, m_impl->limits.reply_timeout);
        break;
    }
}

void BridgeConnections::request_body_done(std::uint64_t id)
{
    if (auto* connection = m_impl->find(id); connection && !connection->closing) {
        connection->stage = Impl::Stage::Program;
        m_impl->clear_deadline(id, *connection);
    }
}

void BridgeConnections::command_reply(std::uint64_t id)
{
    auto* connection = m_impl->find(id);
    if (!connection || connection->closing)
        return;
    connection->stage = Impl::Stage::CommandReply;
    connection->taken = taken_count(connection->socket);
    m_impl->start_deadline(id, *connection, Clock::now(), m_impl->limits.reply_idle_timeout);
}

void BridgeConnections::watch_stream(std::uint64_t id, std::function<void()> peer_gone)
{
    auto* connection = m_impl->find(id);
    if (!connection || connection->closing || connection->watched)
        return;
    connection->stage = Impl::Stage::Stream;
    m_impl->clear_deadline(id, *connection);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = id;
    // Its peer was watched from the accept, for leaving only; a stream's peer must not speak either.
    if (::epoll_ctl(m_impl->epoll.get(), EPOLL_CTL_MOD, connection->socket, &event) == 0) {
        connection->watched = true;
        connection->peer_gone = std::move(peer_gone);
    }
}

void BridgeConnections::close_now(std::uint64_t id)
{
    {
        std::lock_guard lock(m_impl->asked_mutex);
        m_impl->asked_to_close.push_back(id);
    }
    m_impl->notify();
}

void BridgeConnections::closed(std::uint64_t id)
{
    auto it = m_impl->connections.find(id);
    if (it == m_impl->connections.end())
        return;
    // A watch that fired is still in the set, disarmed; either way it goes with the descriptor.
    ::epoll_ctl(m_impl->epoll.get(), EPOLL_CTL_DEL, it->second.socket, nullptr);
    m_impl->forget(it);
    // A descriptor came back, and there may be room for the connection in hand.
    m_impl->room_retry.reset();
    m_impl->paused_until.reset();
}

} // namespace velmorin
