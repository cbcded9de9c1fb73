#include "shell/bridge_connections.h"

#include "shell/unique_fd.h"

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
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace velmorin {

namespace {

using Clock = std::chrono::steady_clock;

// Without descriptors or memory, the next try to accept comes after this pause.
constexpr std::chrono::milliseconds RETRY_PAUSE{ 200 };
// How long a connection whose peer left may sit with nothing unread and no whole request: the
// server may be between reading a request and parsing it.
constexpr std::chrono::milliseconds ABANDONED_GRACE{ 100 };
// A connection that has sent nothing yet is not made room with before this: a client sends its
// request as soon as it has connected, unless it is starved of the processor for a moment.
constexpr std::chrono::milliseconds SILENCE_GRACE{ 50 };
// A head that is still not whole this long after its accept, with all its bytes read, is slow.
constexpr std::chrono::milliseconds PARTIAL_GRACE{ 1000 };
// How long a request's bytes may wait unread before the server is woken.
constexpr std::chrono::milliseconds STALL_TIME{ 100 };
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
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

// Every byte the peer has sent, read by the server or not; none when the socket cannot tell.
std::optional<std::uint64_t> bytes_received(int socket)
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
    return info.tcpi_bytes_received - (peer_ended && info.tcpi_bytes_received > 0 ? 1 : 0);
}

// Bytes that wait in the socket for the server to read them.
int unread_bytes(int socket)
{
    int unread = 0;
    if (::ioctl(socket, SIOCINQ, &unread) != 0)
        return -1;
    return unread;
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
    enum class Stage { AwaitingHead, ReadingBody, Busy, Stream };

    struct Connection {
        int socket = -1;
        Clock::time_point accepted;
        // Set once the server has taken it: only then is its descriptor surely still its own.
        bool started = false;
        Stage stage = Stage::AwaitingHead;
        std::optional<Clock::time_point> deadline;
        // Shut down, and ended by the server soon.
        bool closing = false;
        // Its peer has closed its side before its request was whole.
        bool peer_left = false;
        // Since when all it sent has been read without a whole request.
        std::optional<Clock::time_point> drained_since;
        // Since when bytes of its request have waited unread, or it has waited to be taken.
        std::optional<Clock::time_point> waiting_since;
        bool watched = false;
        std::function<void()> peer_gone;
    };

    ConnectionLimits limits;
    std::uint16_t port = 0;
    UniqueFd epoll;
    UniqueFd wake_fd;
    HandOver hand_over;
    std::function<void()> wake;
    std::thread thread;

    mutable std::mutex mutex;
    UniqueFd listener;
    bool listener_armed = false;
    std::optional<Clock::time_point> paused_until;
    bool quit = false;
    std::uint64_t next_id = FIRST_ID;
    // By id, which is the order they were accepted in.
    std::map<std::uint64_t, Connection> connections;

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

    // Under the mutex. The server meets the shutdown on its next read or write and closes the
    // connection; until it reports so, the descriptor is still the connection's.
    void shut(Connection& connection)
    {
        if (connection.closing)
            return;
        connection.closing = true;
        connection.deadline.reset();
        ::shutdown(connection.socket, SHUT_RDWR);
    }

    std::size_t open_count() const
    {
        return static_cast<std::size_t>(std::count_if(
            connections.begin(), connections.end(), [](const auto& entry) { return !entry.second.closing; }));
    }

    // Under the mutex, in this order: the oldest request whose client has left, read or answered
    // (nobody waits for its answer, unless its client only half-closed, which a page never does); the
    // oldest connection that has sent nothing for a moment; the oldest whose every byte the
    // server has read without a whole head. A client between its connect and its send, or a
    // request a busy server has read but not yet parsed, looks like a slow one to those graces:
    // a flood of requests left behind makes the room first. A request that waits in its socket,
    // its client still there, stays. When only connections too young to judge could go, `retry`
    // says when to look again.
    bool evict_one(Clock::time_point now, std::optional<Clock::time_point>& retry)
    {
        for (auto& [id, connection] : connections) {
            if (connection.started && !connection.closing && connection.peer_left
                && connection.stage != Stage::Stream) {
                shut(connection);
                return true;
            }
        }
        Connection* partial = nullptr;
        for (auto& [id, connection] : connections) {
            if (!connection.started || connection.closing || connection.stage != Stage::AwaitingHead)
                continue;
            auto received = bytes_received(connection.socket);
            if (received == 0u) {
                if (now - connection.accepted < SILENCE_GRACE) {
                    if (!retry)
                        retry = connection.accepted + SILENCE_GRACE;
                    continue;
                }
                shut(connection);
                return true;
            }
            // The server parses what it has read at once: a young connection may be in between.
            if (!partial && received && now - connection.accepted >= PARTIAL_GRACE
                && unread_bytes(connection.socket) == 0)
                partial = &connection;
        }
        if (!partial)
            return false;
        shut(*partial);
        return true;
    }

    // Under the mutex: whether a connection waits to be accepted.
    bool connection_waiting() const
    {
        pollfd pending{ listener.get(), POLLIN, 0 };
        return ::poll(&pending, 1, 0) == 1 && (pending.revents & POLLIN) != 0;
    }

    // Under the mutex.
    void accept_some(Clock::time_point now)
    {
        if (!listener)
            return;
        if (paused_until && now < *paused_until)
            return;
        paused_until.reset();
        for (int taken = 0; taken < ACCEPTS_PER_WAKE; ++taken) {
            // Room is made only for a connection that is there to take.
            bool full = open_count() >= limits.max_connections;
            if (full && !connection_waiting()) {
                arm_listener(true);
                return;
            }
            // Shut-down connections the server has yet to end count too, up to a bound.
            std::optional<Clock::time_point> retry;
            if (connections.size() >= 2 * limits.max_connections || (full && !evict_one(now, retry))) {
                // Taken up again when a connection ends, or a young one may go.
                paused_until = retry;
                arm_listener(false);
                return;
            }
            sockaddr_storage peer{};
            socklen_t peer_size = sizeof peer;
            int socket = ::accept4(
                listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (socket < 0) {
                int error = errno;
                if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                    continue;
                if (error != EAGAIN && error != EWOULDBLOCK) {
                    // A connection that has sent nothing gives its descriptor back, and accepting
                    // goes on once it has; without one, after a pause.
                    std::optional<Clock::time_point> retry;
                    if (!short_of_resources(error) || !evict_one(now, retry))
                        paused_until = std::min(retry.value_or(now + RETRY_PAUSE), now + RETRY_PAUSE);
                    arm_listener(false);
                    return;
                }
                arm_listener(true);
                return;
            }
            std::uint64_t id = next_id++;
            Connection connection;
            connection.socket = socket;
            connection.accepted = now;
            connection.deadline = now + limits.first_request_timeout;
            // A peer that leaves before its request is whole is told at once: the server may
            // never read again a socket whose last bytes came with the end.
            epoll_event event{};
            event.events = EPOLLRDHUP | EPOLLONESHOT;
            event.data.u64 = id;
            ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, socket, &event);
            connections.emplace(id, std::move(connection));
            if (!hand_over(socket, reinterpret_cast<sockaddr*>(&peer), peer_size))
                connections.erase(id);
        }
        arm_listener(true);
    }

    static bool request_unfinished(const Connection& connection)
    {
        return connection.stage == Stage::AwaitingHead || connection.stage == Stage::ReadingBody;
    }

    // Under the mutex: what is past its time is shut down. A connection the server never took
    // is only forgotten: its descriptor may already be another's.
    void enforce_deadlines(Clock::time_point now)
    {
        for (auto it = connections.begin(); it != connections.end();) {
            auto& connection = it->second;
            if (connection.deadline && now >= *connection.deadline) {
                if (!connection.started) {
                    it = connections.erase(it);
                    continue;
                }
                shut(connection);
            }
            ++it;
        }
    }

    // Under the mutex: a connection whose peer left, and whose every byte the server has read
    // for a while without a whole request, can never be answered.
    void end_abandoned(Clock::time_point now)
    {
        for (auto& [id, connection] : connections) {
            if (!connection.peer_left || !connection.started || connection.closing
                || !request_unfinished(connection))
                continue;
            if (unread_bytes(connection.socket) != 0) {
                connection.drained_since.reset();
                continue;
            }
            // One that sent nothing has nothing in the server's hands either.
            if (bytes_received(connection.socket) == 0u)
                shut(connection);
            else if (!connection.drained_since)
                connection.drained_since = now;
            else if (now - *connection.drained_since >= ABANDONED_GRACE)
                shut(connection);
        }
    }

    // Under the mutex: whether a request has waited unread, or a connection shut down has waited
    // to be ended, for longer than the server takes. The server can leave a connection that
    // became ready as it was set up, or while it was busy, alone until something else wakes it.
    bool server_stalled(Clock::time_point now)
    {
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
    int wait_time(Clock::time_point now) const
    {
        std::optional<Clock::time_point> next = paused_until;
        for (const auto& [id, connection] : connections) {
            if (connection.deadline && (!next || *connection.deadline < *next))
                next = connection.deadline;
            if (connection.peer_left && !connection.closing && request_unfinished(connection)
                && (!next || now + ABANDONED_GRACE < *next))
                next = now + ABANDONED_GRACE;
            if (connection.waiting_since && (!next || *connection.waiting_since + STALL_TIME < *next))
                next = *connection.waiting_since + STALL_TIME;
        }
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
                        } else if (connection) {
                            connection->peer_left = true;
                        }
                    }
                }
                auto now = Clock::now();
                enforce_deadlines(now);
                end_abandoned(now);
                // A connection that ended may have made room.
                if (!listener_armed && !paused_until)
                    arm_listener(true);
                accept_some(now);
                wake_server = server_stalled(now);
                timeout = wait_time(Clock::now());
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
    std::uint16_t port, ConnectionLimits limits)
{
    auto impl = std::make_unique<Impl>();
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
    for (auto& [id, connection] : m_impl->connections) {
        if (connection.socket == socket && !connection.started) {
            connection.started = true;
            // It may be the one that can make room for those waiting.
            if (!m_impl->listener_armed)
                m_impl->notify();
            return id;
        }
    }
    return 0;
}

void BridgeConnections::request_head(std::uint64_t id, bool body_follows)
{
    std::lock_guard lock(m_impl->mutex);
    auto* connection = m_impl->find(id);
    if (!connection || connection->closing)
        return;
    connection->stage = body_follows ? Impl::Stage::ReadingBody : Impl::Stage::Busy;
    connection->deadline.reset();
    if (body_follows) {
        connection->deadline = Clock::now() + m_impl->limits.body_timeout;
        m_impl->notify();
    }
}

void BridgeConnections::request_body_done(std::uint64_t id)
{
    std::lock_guard lock(m_impl->mutex);
    if (auto* connection = m_impl->find(id); connection && !connection->closing) {
        connection->stage = Impl::Stage::Busy;
        connection->deadline.reset();
    }
}

void BridgeConnections::watch_stream(std::uint64_t id, std::function<void()> peer_gone)
{
    std::lock_guard lock(m_impl->mutex);
    auto* connection = m_impl->find(id);
    if (!connection || connection->closing || connection->watched)
        return;
    connection->stage = Impl::Stage::Stream;
    connection->deadline.reset();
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
        m_impl->shut(*connection);
}

void BridgeConnections::closed(std::uint64_t id)
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->connections.find(id);
    if (it == m_impl->connections.end())
        return;
    // A watch that fired is still in the set, disarmed; either way it goes with the descriptor.
    ::epoll_ctl(m_impl->epoll.get(), EPOLL_CTL_DEL, it->second.socket, nullptr);
    m_impl->connections.erase(it);
    if (!m_impl->listener_armed)
        m_impl->notify();
}

} // namespace velmorin
