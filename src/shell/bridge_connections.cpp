#include "shell/bridge_connections.h"

#include "common/loopback_address.h"
#include "common/unique_fd.h"
#include "shell/throttled_log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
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
#include <vector>

namespace velmorin {

namespace {

using Clock = std::chrono::steady_clock;

// Without descriptors or memory, the next try to accept comes after this pause.
constexpr std::chrono::milliseconds RETRY_PAUSE{ 200 };
// How long a connection whose peer left may sit with nothing unread and no whole request: the
// server may be between reading a request and parsing it.
constexpr std::chrono::milliseconds ABANDONED_GRACE{ 100 };
// A connection that has sent nothing is not made room with before its client has been quiet
// this long: a client sends its request as soon as it has connected, unless it is starved of
// the processor for a moment.
constexpr std::chrono::milliseconds SILENCE_GRACE{ 50 };
// A head that is not whole after its client has been quiet this long, or this long after its
// accept, is not coming: a client sends its head in one go, and on loopback it arrives so.
constexpr std::chrono::milliseconds PARTIAL_GRACE{ 500 };
// A head the server has yet to read, or to report on since it was read, is looked at again this
// soon, when no report of the server's comes first.
constexpr std::chrono::milliseconds LOOK_AGAIN{ 25 };
// A page file or a refusal whose client has not taken it this long after its head may go at the
// limit: on loopback the page takes its files in milliseconds.
constexpr std::chrono::milliseconds ANSWER_GRACE{ 1000 };
// How long a request's bytes may wait unread before the server is woken.
constexpr std::chrono::milliseconds STALL_TIME{ 100 };
// Requests waiting unread are looked at no more often than this.
constexpr std::chrono::milliseconds SWEEP_PERIOD{ 50 };
// Connections taken per wake-up, so that a flood of them cannot keep deadlines from running.
constexpr int ACCEPTS_PER_WAKE = 64;
// The epoll keys of the keeper's own descriptors; connections' ids start above them.
constexpr std::uint64_t WAKE_KEY = 0;
constexpr std::uint64_t LISTEN_KEY = 1;
constexpr std::uint64_t FIRST_ID = 2;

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

std::optional<PeerReading> read_peer(int socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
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
    enum class Stage { AwaitingHead, ReadingBody, Program, Answer, Stream };

    struct Connection {
        int socket = -1;
        Clock::time_point accepted;
        // Set once the server has taken it: only then is its descriptor surely still its own.
        bool started = false;
        Stage stage = Stage::AwaitingHead;
        std::optional<Clock::time_point> deadline;
        // Shut down, and ended by the server soon.
        bool closing = false;
        // Its peer has closed its side.
        bool peer_left = false;
        // The server's reports when the keeper found every byte of its unfinished head read, and
        // how many bytes.
        std::optional<std::uint64_t> drained_at;
        std::uint64_t drained_bytes = 0;
        // Since when the server has read all it sent, after its peer left mid-request.
        std::optional<Clock::time_point> abandoned_since;
        std::optional<Clock::time_point> look_again;
        // Since when bytes of its request have waited unread, or it has waited to be taken.
        std::optional<Clock::time_point> waiting_since;
        // Since when its answer, a page file or a refusal, has been going out.
        Clock::time_point answering_since;
        bool watched = false;
        std::function<void()> peer_gone;
    };

    // A connection accepted while every slot was taken, waiting for room.
    struct Parked {
        UniqueFd socket;
        sockaddr_storage peer{};
        socklen_t peer_size = 0;
    };

    ConnectionLimits limits;
    std::uint16_t port = 0;
    UniqueFd epoll;
    UniqueFd wake_fd;
    HandOver hand_over;
    std::function<void()> wake;
    std::thread thread;
    // Used on the keeper's thread only.
    std::shared_ptr<PeerOwners> owners;
    const uid_t own_user = ::geteuid();
    ThrottledLog refusals;

    mutable std::mutex mutex;
    UniqueFd listener;
    bool listener_armed = false;
    // Accepting waits until then for descriptors or memory, unless a connection ends first.
    std::optional<Clock::time_point> paused_until;
    // Room is not looked for again before this, unless a connection ends.
    std::optional<Clock::time_point> room_retry;
    std::optional<Parked> parked;
    bool quit = false;
    std::uint64_t next_id = FIRST_ID;
    // By id, which is the order they were accepted in.
    std::map<std::uint64_t, Connection> connections;
    // Kept as connections change, so that no report waits behind a walk of them all.
    std::unordered_map<int, std::uint64_t> by_socket;
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines;
    // Those whose peer has left, not yet shut down.
    std::set<std::uint64_t> departed;
    // Not shut down.
    std::size_t open = 0;
    // Reports of the server so far. Its thread reads a connection and reports its whole head in
    // one go: any report after the keeper found a head's bytes all read says the server has
    // judged them.
    std::uint64_t server_reports = 0;
    // A head waits for the server's next report to be judged; the server is asked for one.
    bool report_awaited = false;
    bool ping_wanted = false;
    Clock::time_point next_sweep;
    bool sweep_wanted = false;
    // Whether the keeper's thread sleeps, or is about to, until `planned_wake` (none: until it
    // is woken); while awake it looks at everything again before it sleeps.
    bool asleep = false;
    std::optional<Clock::time_point> planned_wake;

    ~Impl() { stop(); }

    void notify()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd.get(), &one, sizeof one);
    }

    void stop()
    {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                quit = true;
            }
            notify();
            thread.join();
        }
        std::lock_guard lock(mutex);
        close_listener();
        parked.reset();
    }

    // Under the mutex.
    void arm_listener(bool armed)
    {
        if (!listener || armed == listener_armed)
            return;
        epoll_event event{};
        event.events = armed ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
        event.data.u64 = LISTEN_KEY;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, listener.get(), &event);
        listener_armed = armed;
    }

    // Under the mutex.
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

    // Under the mutex.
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

    // Under the mutex; also tells the thread when the deadline comes before its next wake.
    void set_deadline(std::uint64_t id, Connection& connection, std::optional<Clock::time_point> deadline)
    {
        if (connection.deadline)
            deadlines.erase({ *connection.deadline, id });
        connection.deadline = deadline;
        if (!deadline)
            return;
        deadlines.emplace(*deadline, id);
        if (asleep && (!planned_wake || *deadline < *planned_wake))
            notify();
    }

    // Under the mutex: the entry goes; its descriptor is the server's, or already closed.
    void forget(std::map<std::uint64_t, Connection>::iterator it)
    {
        auto& [id, connection] = *it;
        if (auto known = by_socket.find(connection.socket); known != by_socket.end() && known->second == id)
            by_socket.erase(known);
        set_deadline(id, connection, std::nullopt);
        departed.erase(id);
        if (!connection.closing)
            --open;
        connections.erase(it);
    }

    // Under the mutex. The server meets the shutdown on its next read or write and closes the
    // connection; until it reports so, the descriptor is still the connection's.
    void shut(std::uint64_t id, Connection& connection)
    {
        if (connection.closing)
            return;
        connection.closing = true;
        --open;
        set_deadline(id, connection, std::nullopt);
        departed.erase(id);
        sweep_wanted = true;
        ::shutdown(connection.socket, SHUT_RDWR);
    }

    static bool request_unfinished(const Connection& connection)
    {
        return connection.stage == Stage::AwaitingHead || connection.stage == Stage::ReadingBody;
    }

    // Under the mutex: a report of the server's has come.
    void server_reported()
    {
        ++server_reports;
        if (report_awaited && parked) {
            report_awaited = false;
            room_retry.reset();
            notify();
        }
    }

    // Under the mutex: when a head the server has all of, and still not whole, may go; now at the
    // earliest. Judged by the peer's quiet, the time in the kernel's queue included, or by its
    // accept for a client that trickles, once the server has reported anything since it read the
    // head's bytes. None while the server has yet to read them or report.
    std::optional<Clock::time_point> head_given_up(
        Connection& connection, const PeerReading& peer, Clock::time_point now)
    {
        if (unread_bytes(connection.socket) != 0) {
            connection.drained_at.reset();
            ping_wanted = true;
            return std::nullopt;
        }
        if (!connection.drained_at || connection.drained_bytes != peer.received) {
            connection.drained_at = server_reports;
            connection.drained_bytes = peer.received;
        }
        auto by_accept = connection.accepted + PARTIAL_GRACE;
        auto by_quiet = now + (PARTIAL_GRACE - std::min(peer.quiet, PARTIAL_GRACE));
        auto due = std::min(by_accept, by_quiet);
        if (due > now)
            return due;
        if (server_reports > *connection.drained_at)
            return now;
        report_awaited = true;
        ping_wanted = true;
        return std::nullopt;
    }

    // Under the mutex: room for a connection in hand, or descriptors when the process has none
    // left. Requests whose clients have left go first, then every connection past its grace at
    // once: a flood makes room as fast as its connections can be judged. Without room,
    // `room_retry` says when one may go; until then, or until a connection ends, nothing is
    // looked at again.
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
            if (connection.closing || connection.peer_left)
                continue;
            // The server takes it in a moment, and it may be one that can go.
            if (!connection.started) {
                keep_earliest(retry, now + SILENCE_GRACE);
                continue;
            }
            std::optional<Clock::time_point> due;
            if (connection.stage == Stage::AwaitingHead) {
                auto peer = read_peer(connection.socket);
                if (!peer)
                    continue;
                if (peer->received == 0)
                    due = now + (SILENCE_GRACE - std::min(peer->quiet, SILENCE_GRACE));
                else
                    due = head_given_up(connection, *peer, now);
                if (!due)
                    due = now + LOOK_AGAIN;
            } else if (connection.stage == Stage::Answer) {
                due = connection.answering_since + ANSWER_GRACE;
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

    // Under the mutex: the server takes it.
    void place(UniqueFd socket, const sockaddr_storage& peer, socklen_t peer_size, Clock::time_point now)
    {
        int descriptor = socket.get();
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
        set_deadline(id, connection, now + limits.first_request_timeout);
        sweep_wanted = true;
        // A peer that leaves is told at once: the server may never read again a socket whose
        // last bytes came with the end.
        epoll_event event{};
        event.events = EPOLLRDHUP | EPOLLONESHOT;
        event.data.u64 = id;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, descriptor, &event);
        // The server closes the socket itself when it cannot take it.
        if (!hand_over(socket.release(), reinterpret_cast<const sockaddr*>(&peer), peer_size))
            forget(connections.find(id));
    }

    // Under the mutex: whether the connection in hand went to the server.
    bool place_parked(Clock::time_point now)
    {
        if (connections.size() >= 2 * limits.max_connections || !make_room(now)) {
            arm_listener(false);
            return false;
        }
        auto taken = std::move(*parked);
        parked.reset();
        place(std::move(taken.socket), taken.peer, taken.peer_size, now);
        return true;
    }

    // On the keeper's thread, without the mutex: whether the connection's peer is served.
    bool peer_served(const sockaddr_storage& peer, std::uint16_t local_port)
    {
        if (peer.ss_family != AF_INET)
            return false;
        auto owner = owners->owner(reinterpret_cast<const sockaddr_in&>(peer), loopback_address(local_port));
        if (!owner) {
            refusals.write(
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
            refusals.write(
                "bridge: refused a connection of another user (" + std::to_string(owner->user) + ")");
            return false;
        }
        return false;
    }

    // Takes connections from the queue, with the mutex held for each in turn.
    void accept_some()
    {
        for (int taken = 0; taken < ACCEPTS_PER_WAKE; ++taken) {
            UniqueFd socket;
            sockaddr_storage peer{};
            socklen_t peer_size = sizeof peer;
            std::uint16_t local_port = 0;
            {
                std::lock_guard lock(mutex);
                if (quit)
                    return;
                auto now = Clock::now();
                if (paused_until && now < *paused_until)
                    return;
                paused_until.reset();
                if (parked) {
                    if (!place_parked(now))
                        return;
                    continue;
                }
                if (!listener)
                    return;
                // Shut-down connections the server has yet to end count too, up to a bound.
                if (connections.size() >= 2 * limits.max_connections) {
                    arm_listener(false);
                    return;
                }
                socket = UniqueFd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_size,
                    SOCK_NONBLOCK | SOCK_CLOEXEC));
                if (!socket) {
                    int error = errno;
                    if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                        continue;
                    if (error == EAGAIN || error == EWOULDBLOCK) {
                        arm_listener(true);
                        return;
                    }
                    // Connections that may go give their descriptors back, and accepting goes on
                    // once one has ended; without one, after a pause.
                    if (short_of_resources(error))
                        make_room(now, true);
                    paused_until = now + RETRY_PAUSE;
                    arm_listener(false);
                    return;
                }
                local_port = port;
            }
            if (!peer_served(peer, local_port))
                continue;
            std::lock_guard lock(mutex);
            if (quit)
                return;
            parked = Parked{ std::move(socket), peer, peer_size };
            if (!place_parked(Clock::now()))
                return;
        }
        std::lock_guard lock(mutex);
        arm_listener(true);
    }

    // Under the mutex: what is past its time is shut down. A connection the server never took
    // is only forgotten: its descriptor may already be another's.
    void enforce_deadlines(Clock::time_point now)
    {
        while (!deadlines.empty() && deadlines.begin()->first <= now) {
            auto id = deadlines.begin()->second;
            auto it = connections.find(id);
            if (!it->second.started)
                forget(it);
            else
                shut(id, it->second);
        }
    }

    // Under the mutex: a connection whose peer left, and whose every byte the server has read
    // for a while without a whole request, can never be answered.
    void end_abandoned(Clock::time_point now)
    {
        std::vector<std::uint64_t> going;
        for (std::uint64_t id : departed) {
            auto& connection = connections.at(id);
            if (!connection.started || !request_unfinished(connection)
                || (connection.look_again && now < *connection.look_again))
                continue;
            connection.look_again = now + ABANDONED_GRACE;
            if (unread_bytes(connection.socket) != 0) {
                connection.abandoned_since.reset();
                continue;
            }
            auto peer = read_peer(connection.socket);
            // One that sent nothing has nothing in the server's hands either.
            if (peer && peer->received == 0)
                going.push_back(id);
            else if (!connection.abandoned_since)
                connection.abandoned_since = now;
            else if (now - *connection.abandoned_since >= ABANDONED_GRACE)
                going.push_back(id);
        }
        for (std::uint64_t id : going)
            shut(id, connections.at(id));
    }

    // Under the mutex: whether a request has waited unread, or a connection shut down has waited
    // to be ended, for longer than the server takes. Looked at now and then, not at every wake.
    bool server_stalled(Clock::time_point now)
    {
        if (!sweep_wanted || now < next_sweep)
            return false;
        next_sweep = now + SWEEP_PERIOD;
        sweep_wanted = false;
        bool stalled = false;
        for (auto& [id, connection] : connections) {
            // A connection shut down is one the server has yet to meet and end.
            bool waiting = (connection.started && connection.closing)
                || (!connection.closing && request_unfinished(connection)
                    && (!connection.started || unread_bytes(connection.socket) > 0));
            if (!waiting) {
                connection.waiting_since.reset();
                continue;
            }
            sweep_wanted = true;
            if (!connection.waiting_since)
                connection.waiting_since = now;
            else if (now - *connection.waiting_since >= STALL_TIME)
                stalled = true;
        }
        if (stalled) {
            for (auto& [id, connection] : connections) {
                if (connection.waiting_since)
                    connection.waiting_since = now;
            }
        }
        return stalled;
    }

    // Under the mutex: milliseconds until the next deadline or the end of a pause; -1: none.
    int wait_time(Clock::time_point now)
    {
        std::optional<Clock::time_point> next = paused_until;
        if (!deadlines.empty())
            keep_earliest(next, deadlines.begin()->first);
        if (parked && room_retry)
            keep_earliest(next, *room_retry);
        if (sweep_wanted)
            keep_earliest(next, next_sweep);
        for (std::uint64_t id : departed) {
            const auto& connection = connections.at(id);
            if (!request_unfinished(connection))
                continue;
            if (!connection.started)
                keep_earliest(next, now + ABANDONED_GRACE);
            else
                keep_earliest(next, connection.look_again.value_or(now));
        }
        planned_wake = next;
        asleep = true;
        if (!next)
            return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }

    void loop()
    {
        std::vector<std::function<void()>> gone;
        bool wake_server = false;
        int timeout = 0;
        while (true) {
            epoll_event events[64];
            int count = ::epoll_wait(epoll.get(), events, 64, timeout);
            if (count < 0 && errno != EINTR) {
                std::fprintf(stderr, "bridge: waiting for connections failed: %s\n", std::strerror(errno));
                return;
            }
            {
                std::lock_guard lock(mutex);
                if (quit)
                    return;
                asleep = false;
                for (int i = 0; i < std::max(count, 0); ++i) {
                    std::uint64_t key = events[i].data.u64;
                    if (key == WAKE_KEY) {
                        std::uint64_t drained = 0;
                        [[maybe_unused]] auto read = ::read(wake_fd.get(), &drained, sizeof drained);
                    } else if (key != LISTEN_KEY) {
                        // A stream's peer left or spoke: its watch fires once.
                        auto* connection = find(key);
                        if (connection && connection->watched) {
                            connection->watched = false;
                            gone.push_back(std::move(connection->peer_gone));
                        } else if (connection && !connection->closing) {
                            connection->peer_left = true;
                            departed.insert(key);
                        }
                    }
                }
                auto now = Clock::now();
                enforce_deadlines(now);
                end_abandoned(now);
                // A connection that ended may have made room.
                if (!listener_armed && !paused_until && !parked)
                    arm_listener(true);
            }
            accept_some();
            {
                std::lock_guard lock(mutex);
                auto now = Clock::now();
                wake_server = server_stalled(now) || std::exchange(ping_wanted, false);
                timeout = wait_time(now);
            }
            for (auto& tell : gone)
                tell();
            gone.clear();
            if (wake_server && wake)
                wake();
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
        std::lock_guard lock(impl->mutex);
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

Result<void> BridgeConnections::run(HandOver hand_over, std::function<void()> wake_server)
{
    m_impl->hand_over = std::move(hand_over);
    m_impl->wake = std::move(wake_server);
    try {
        m_impl->thread = std::thread([impl = m_impl.get()] {
            // Told apart from the program's other threads in top and /proc.
            ::pthread_setname_np(::pthread_self(), "bridge-keeper");
            impl->loop();
        });
    } catch (const std::system_error& error) {
        return Error{ std::string("bridge: no thread for connections: ") + error.what() };
    }
    return {};
}

void BridgeConnections::stop()
{
    m_impl->stop();
}

std::uint16_t BridgeConnections::port() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->port;
}

const ConnectionLimits& BridgeConnections::limits() const
{
    return m_impl->limits;
}

void BridgeConnections::stop_listening()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->close_listener();
}

Result<void> BridgeConnections::listen_again()
{
    {
        std::lock_guard lock(m_impl->mutex);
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
    std::lock_guard lock(m_impl->mutex);
    m_impl->server_reported();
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
    std::lock_guard lock(m_impl->mutex);
    m_impl->server_reported();
    auto* connection = m_impl->find(id);
    if (!connection || connection->closing)
        return;
    auto now = Clock::now();
    std::optional<Clock::time_point> deadline;
    switch (next) {
    case AfterHead::Body:
        connection->stage = Impl::Stage::ReadingBody;
        deadline = now + m_impl->limits.body_timeout;
        // Its bytes may wait unread.
        m_impl->sweep_wanted = true;
        break;
    case AfterHead::Program:
        connection->stage = Impl::Stage::Program;
        break;
    case AfterHead::Answer:
        connection->stage = Impl::Stage::Answer;
        connection->answering_since = now;
        deadline = now + m_impl->limits.reply_timeout;
        break;
    }
    m_impl->set_deadline(id, *connection, deadline);
    if (next == AfterHead::Body && m_impl->asleep)
        m_impl->notify();
}

void BridgeConnections::request_body_done(std::uint64_t id)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->server_reported();
    if (auto* connection = m_impl->find(id); connection && !connection->closing) {
        connection->stage = Impl::Stage::Program;
        m_impl->set_deadline(id, *connection, std::nullopt);
    }
}

void BridgeConnections::watch_stream(std::uint64_t id, std::function<void()> peer_gone)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->server_reported();
    auto* connection = m_impl->find(id);
    if (!connection || connection->closing || connection->watched)
        return;
    connection->stage = Impl::Stage::Stream;
    m_impl->set_deadline(id, *connection, std::nullopt);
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
    std::lock_guard lock(m_impl->mutex);
    if (auto* connection = m_impl->find(id); connection && connection->started)
        m_impl->shut(id, *connection);
}

void BridgeConnections::closed(std::uint64_t id)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->server_reported();
    auto it = m_impl->connections.find(id);
    if (it == m_impl->connections.end())
        return;
    // A watch that fired is still in the set, disarmed; either way it goes with the descriptor.
    ::epoll_ctl(m_impl->epoll.get(), EPOLL_CTL_DEL, it->second.socket, nullptr);
    m_impl->forget(it);
    // A descriptor came back, and there may be room for the connection in hand.
    if (m_impl->parked || !m_impl->listener_armed || m_impl->paused_until) {
        m_impl->paused_until.reset();
        m_impl->notify();
    }
}

} // namespace velmorin
