#include "shell/bridge_listener.h"

#include "shell/glib_source.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <list>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace velmorin {

namespace {

using Clock = std::chrono::steady_clock;

// Without room for another connection, or without descriptors, the next try to accept comes
// when a connection ends or after this pause.
constexpr std::chrono::milliseconds RETRY_PAUSE{ 200 };
// Connections taken per wake-up, so that a flood of them cannot keep the loop from the rest.
constexpr int ACCEPTS_PER_WAKE = 32;

// "ADDRESS:PORT" of a peer: how a message's connection is found again (the server hands
// back an address equal to the one given, not always the same object).
std::string peer_key(GSocketAddress* address)
{
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address))
        return {};
    auto* inet = G_INET_SOCKET_ADDRESS(address);
    gchar* host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    std::string key = std::string(host) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
    g_free(host);
    return key;
}

Error failure(const std::string& what, GError* error)
{
    Error failed{ "bridge: " + what + ": " + (error ? error->message : "unknown error") };
    g_clear_error(&error);
    return failed;
}

guint milliseconds_until(Clock::time_point when)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<guint>(std::max<long long>(left, 0) + 1);
}

} // namespace

struct BridgeListener::Impl {
    enum class Stage { AwaitingHead, ReadingBody, Answering };

    struct Connection {
        // Not owned: the server holds the stream; a weak reference removes the entry when it goes.
        GSocketConnection* stream = nullptr;
        std::string peer;
        Stage stage = Stage::AwaitingHead;
        bool closing = false;
        // Until the head is in, then until the body is.
        Clock::time_point deadline;
        // An event stream's watch for its peer leaving, and what to tell when it does.
        OwnedSource stream_watch;
        std::function<void()> peer_gone;
    };

    SoupServer* server = nullptr;
    ConnectionLimits limits;
    GMainContext* context = nullptr;
    GSocket* listener = nullptr;
    std::uint16_t port = 0;
    OwnedSource accept_source;
    OwnedSource pause_source;
    OwnedSource deadline_source;
    Clock::time_point deadline_wake;
    // In the order they were accepted, oldest first.
    std::list<Connection> connections;

    ~Impl()
    {
        accept_source.reset();
        pause_source.reset();
        deadline_source.reset();
        for (auto& connection : connections)
            g_object_weak_unref(G_OBJECT(connection.stream), &Impl::on_stream_gone, this);
        connections.clear();
        close_listener();
        g_main_context_unref(context);
    }

    void close_listener()
    {
        if (!listener)
            return;
        g_socket_close(listener, nullptr);
        g_clear_object(&listener);
    }

    Result<void> listen(std::uint16_t wanted_port)
    {
        GError* error = nullptr;
        GSocket* socket
            = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
        if (!socket)
            return failure("socket", error);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, wanted_port);
        g_object_unref(loopback);
        // Accepting must never wait: the loop takes connections until none is left.
        g_socket_set_blocking(socket, FALSE);
        // A flood waits in the kernel's queue rather than being turned away there.
        g_socket_set_listen_backlog(socket, SOMAXCONN);
        bool bound = g_socket_bind(socket, address, TRUE, &error) && g_socket_listen(socket, &error);
        g_object_unref(address);
        if (!bound) {
            g_object_unref(socket);
            return failure("listen on 127.0.0.1:" + std::to_string(wanted_port), error);
        }
        GSocketAddress* local = g_socket_get_local_address(socket, &error);
        if (!local) {
            g_object_unref(socket);
            return failure("the listening port", error);
        }
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
        listener = socket;
        watch_listener();
        return {};
    }

    void watch_listener()
    {
        if (accept_source || !listener)
            return;
        // A GSocketSourceFunc, called through the plain source signature.
        accept_source = attach_source(g_socket_create_source(listener, G_IO_IN, nullptr), context,
            reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Impl::on_acceptable)), this);
    }

    static gboolean on_acceptable(GSocket*, GIOCondition, gpointer data)
    {
        static_cast<Impl*>(data)->accept_ready();
        return G_SOURCE_CONTINUE;
    }

    void unwatch_listener() { accept_source.reset(); }

    // Stops accepting until a connection ends or the pause is over.
    void pause_accepting()
    {
        unwatch_listener();
        if (pause_source)
            return;
        pause_source = attach_source(
            g_timeout_source_new(static_cast<guint>(RETRY_PAUSE.count())), context,
            [](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->resume_accepting();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void resume_accepting()
    {
        if (!pause_source)
            return;
        pause_source.reset();
        watch_listener();
    }

    void accept_ready()
    {
        for (int taken = 0; taken < ACCEPTS_PER_WAKE && accept_source; ++taken) {
            if (connections.size() >= limits.max_connections) {
                close_oldest_quiet();
                return pause_accepting();
            }
            GError* error = nullptr;
            GSocket* socket = g_socket_accept(listener, nullptr, &error);
            if (!socket) {
                bool drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                g_clear_error(&error);
                if (drained)
                    return;
                // Out of descriptors (or memory): make room where we can and try again soon.
                close_oldest_quiet();
                return pause_accepting();
            }
            adopt(socket);
        }
    }

    void adopt(GSocket* socket)
    {
        GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
        GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
        if (!local || !remote) {
            g_socket_close(socket, nullptr);
            g_object_unref(socket);
            g_clear_object(&local);
            g_clear_object(&remote);
            return;
        }
        GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
        g_object_unref(socket);
        auto& connection = connections.emplace_back();
        connection.stream = stream;
        connection.peer = peer_key(remote);
        connection.deadline = Clock::now() + limits.first_request_timeout;
        g_object_weak_ref(G_OBJECT(stream), &Impl::on_stream_gone, this);
        schedule_deadline();
        GError* error = nullptr;
        if (!soup_server_accept_iostream(server, G_IO_STREAM(stream), local, remote, &error)) {
            g_printerr("bridge: a connection was not taken: %s\n", error ? error->message : "unknown error");
            g_clear_error(&error);
            g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
        }
        g_object_unref(local);
        g_object_unref(remote);
        // The server holds the stream from here on.
        g_object_unref(stream);
    }

    static void on_stream_gone(gpointer data, GObject* stream)
    {
        auto* self = static_cast<Impl*>(data);
        auto it = std::find_if(self->connections.begin(), self->connections.end(),
            [&](const Connection& connection) { return G_OBJECT(connection.stream) == stream; });
        if (it == self->connections.end())
            return;
        self->connections.erase(it);
        self->resume_accepting();
    }

    Connection* find(SoupServerMessage* message)
    {
        std::string peer = peer_key(soup_server_message_get_remote_address(message));
        auto it = std::find_if(connections.begin(), connections.end(),
            [&](const Connection& connection) { return connection.peer == peer; });
        return it == connections.end() ? nullptr : &*it;
    }

    // Ends a connection under the server's feet. libsoup 3.2 cannot be told to drop a
    // connection, and a shutdown stops neither a peer that keeps sending nor a connection that
    // nothing reads. A socket whose other end is already closed takes the descriptor's place:
    // the peer's connection is closed at once (it gets a reset for what it sent and was never
    // read), and the server's next read or write fails, so it drops the connection as it drops
    // any broken one. The descriptor's number stays the server's until it closes it.
    static void close_connection(Connection& connection)
    {
        connection.closing = true;
        connection.stream_watch.reset();
        GSocket* socket = g_socket_connection_get_socket(connection.stream);
        // Closed by the server already: its number may belong to someone else by now.
        if (g_socket_is_closed(socket))
            return;
        int descriptor = g_socket_get_fd(socket);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
            ::shutdown(descriptor, SHUT_RDWR);
            return;
        }
        ::close(pair[1]);
        if (::dup3(pair[0], descriptor, O_CLOEXEC) < 0)
            ::shutdown(descriptor, SHUT_RDWR);
        ::close(pair[0]);
    }

    static bool quiet(const Connection& connection)
    {
        return connection.stage == Stage::AwaitingHead && !connection.closing;
    }

    // Whether the connection's deadline counts: until its request is in.
    static bool timed(const Connection& connection)
    {
        return connection.stage != Stage::Answering && !connection.closing;
    }

    void close_oldest_quiet()
    {
        // One that is already closing makes the room soon enough.
        if (std::any_of(
                connections.begin(), connections.end(), [](const Connection& c) { return c.closing; }))
            return;
        auto oldest = std::min_element(
            connections.begin(), connections.end(), [](const Connection& a, const Connection& b) {
                if (quiet(a) != quiet(b))
                    return quiet(a);
                return a.deadline < b.deadline;
            });
        if (oldest != connections.end() && quiet(*oldest))
            close_connection(*oldest);
    }

    // Wakes at the earliest deadline; one wake-up pending at a time.
    void schedule_deadline()
    {
        std::optional<Clock::time_point> next;
        for (const auto& connection : connections) {
            if (timed(connection) && (!next || connection.deadline < *next))
                next = connection.deadline;
        }
        if (!next || (deadline_source && deadline_wake <= *next))
            return;
        deadline_wake = *next;
        deadline_source = attach_source(
            g_timeout_source_new(milliseconds_until(*next)), context,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                self->deadline_source.reset();
                self->close_overdue();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void close_overdue()
    {
        auto now = Clock::now();
        for (auto& connection : connections) {
            if (timed(connection) && connection.deadline <= now)
                close_connection(connection);
        }
        schedule_deadline();
    }

    void watch_stream(Connection& connection, std::function<void()> peer_gone)
    {
        GSocket* socket = g_socket_connection_get_socket(connection.stream);
        connection.peer_gone = std::move(peer_gone);
        connection.stream_watch = attach_source(
            g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr),
            context, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Impl::on_stream_readable)),
            &connection);
    }

    // A GSocketSourceFunc. A browser sends nothing on an event stream, so whatever wakes the
    // watch is the end of it: the peer's close (a read of 0), a reset, or bytes that no stream
    // expects. Only a wake-up with nothing to read is not.
    static gboolean on_stream_readable(GSocket* socket, GIOCondition, gpointer data)
    {
        auto& connection = *static_cast<Connection*>(data);
        char byte = 0;
        ssize_t got = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return G_SOURCE_CONTINUE;
        auto peer_gone = std::move(connection.peer_gone);
        // Takes the watch away, and with it the last use of `connection` here: telling the
        // stream's owner may end the connection and its entry.
        close_connection(connection);
        if (peer_gone)
            peer_gone();
        return G_SOURCE_REMOVE;
    }
};

namespace {

// libsoup 3.2 keeps a connection alive after a request only while the server has a listener
// of its own. It gets one that nothing can reach: one end of a socket pair whose other end is
// closed. Its watch wakes once, fails to accept, and ends.
Result<void> give_keep_alive_listener(SoupServer* server)
{
    GSList* listeners = soup_server_get_listeners(server);
    bool has_one = listeners != nullptr;
    g_slist_free(listeners);
    if (has_one)
        return {};
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return Error::from_errno("bridge: keep-alive listener: socketpair");
    ::close(pair[1]);
    GError* error = nullptr;
    GSocket* unreachable = g_socket_new_from_fd(pair[0], &error);
    if (!unreachable) {
        ::close(pair[0]);
        return failure("keep-alive listener", error);
    }
    bool listening
        = soup_server_listen_socket(server, unreachable, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(unreachable);
    if (!listening)
        return failure("keep-alive listener", error);
    return {};
}

} // namespace

Result<std::unique_ptr<BridgeListener>> BridgeListener::start(
    SoupServer* server, std::uint16_t port, ConnectionLimits limits)
{
    if (auto kept = give_keep_alive_listener(server); !kept)
        return kept.error();
    auto impl = std::make_unique<Impl>();
    impl->server = server;
    impl->limits = limits;
    impl->context = g_main_context_ref_thread_default();
    if (auto listening = impl->listen(port); !listening)
        return listening.error();
    return std::unique_ptr<BridgeListener>(new BridgeListener(std::move(impl)));
}

BridgeListener::BridgeListener(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

BridgeListener::~BridgeListener() = default;

std::uint16_t BridgeListener::port() const
{
    return m_impl->port;
}

void BridgeListener::stop()
{
    m_impl->unwatch_listener();
    m_impl->close_listener();
}

Result<void> BridgeListener::listen_again()
{
    if (m_impl->listener)
        return {};
    return m_impl->listen(m_impl->port);
}

void BridgeListener::request_arrived(SoupServerMessage* message)
{
    auto* connection = m_impl->find(message);
    if (!connection || connection->closing)
        return;
    connection->stage = Impl::Stage::ReadingBody;
    connection->deadline = Clock::now() + m_impl->limits.body_timeout;
    m_impl->schedule_deadline();
}

void BridgeListener::body_arrived(SoupServerMessage* message)
{
    if (auto* connection = m_impl->find(message))
        connection->stage = Impl::Stage::Answering;
}

void BridgeListener::close_now(SoupServerMessage* message)
{
    if (auto* connection = m_impl->find(message); connection && !connection->closing)
        Impl::close_connection(*connection);
}

void BridgeListener::watch_stream(SoupServerMessage* message, std::function<void()> peer_gone)
{
    if (auto* connection = m_impl->find(message); connection && !connection->closing)
        m_impl->watch_stream(*connection, std::move(peer_gone));
}

} // namespace velmorin
