#include "shell/single_instance.h"

#include "shell/glib_source.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <glib-unix.h>
#include <list>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace velmorin {

namespace {

constexpr char REQUEST[] = "show\n";
constexpr char ANSWER[] = "ok\n";

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        return Error{ "single instance: socket path too long: " + text };
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The whole exchange with one peer: a later launch's request, or the running one's answer.
constexpr auto EXCHANGE_TIME = std::chrono::seconds(5);
// Longer than either line: whatever sends more is not one of ours.
constexpr std::size_t LONGEST_LINE = 64;
// Connections taken per wake-up, so that a storm of them cannot keep the loop from the rest:
// the listener stays readable and is looked at again on the loop's next pass.
constexpr int ACCEPTS_PER_WAKE = 32;

// Reads until `needle` arrives, the peer closes, or the exchange's time is up.
bool read_line(int fd, std::string_view needle)
{
    const auto deadline = std::chrono::steady_clock::now() + EXCHANGE_TIME;
    std::string received;
    char buffer[64];
    while (received.find('\n') == std::string::npos && received.size() <= LONGEST_LINE) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{ fd, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return received == needle;
}

void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// True when an instance listens there and took the request.
bool hand_over(const sockaddr_un& address)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    write_all(fd.get(), REQUEST);
    // The answer comes once the running instance has shown itself; its absence changes nothing.
    read_line(fd.get(), ANSWER);
    return true;
}

} // namespace

struct SingleInstance::Impl {
    // A later launch talking to us. Read without blocking on the main context: a peer that
    // trickles bytes or never ends its line costs nothing but its descriptor until its time is up.
    struct Peer {
        Impl* owner = nullptr;
        Fd fd;
        std::string received;
        OwnedSource readable;
        OwnedSource time_up;
    };
    // Peers at once; the oldest makes room for a new one.
    static constexpr std::size_t MAX_PEERS = 4;

    std::filesystem::path path;
    Fd listener;
    GMainContext* context = nullptr;
    OwnedSource watch;
    // After a failed accept (no descriptors left), the next look comes after a pause.
    OwnedSource retry;
    std::function<void()> on_second_launch;
    std::list<std::unique_ptr<Peer>> peers;

    ~Impl()
    {
        peers.clear();
        watch.reset();
        retry.reset();
        if (listener.get() >= 0)
            ::unlink(path.c_str());
    }

    void watch_listener()
    {
        watch = attach_source(g_unix_fd_source_new(listener.get(), G_IO_IN), context,
            reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Impl::on_connection)), this);
    }

    static gboolean on_connection(gint fd, GIOCondition, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        for (int taken = 0; taken < ACCEPTS_PER_WAKE; ++taken) {
            Fd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client.get() >= 0) {
                self->add_peer(std::move(client));
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return G_SOURCE_CONTINUE;
            // The waiting connection stays readable: without a pause this would spin.
            self->pause_listener();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    void pause_listener()
    {
        watch.reset();
        retry = attach_source(
            g_timeout_source_new(200), context,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                self->retry.reset();
                self->watch_listener();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void add_peer(Fd client)
    {
        if (peers.size() >= MAX_PEERS)
            peers.pop_front();
        auto peer = std::make_unique<Peer>();
        peer->owner = this;
        peer->fd = std::move(client);
        peer->readable = attach_source(g_unix_fd_source_new(peer->fd.get(), G_IO_IN), context,
            reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Impl::on_peer_readable)), peer.get());
        peer->time_up = attach_source(
            g_timeout_source_new(static_cast<guint>(
                std::chrono::duration_cast<std::chrono::milliseconds>(EXCHANGE_TIME).count())),
            context,
            [](gpointer data) -> gboolean {
                auto* peer = static_cast<Peer*>(data);
                peer->owner->drop(peer);
                return G_SOURCE_REMOVE;
            },
            peer.get());
        peers.push_back(std::move(peer));
    }

    void drop(Peer* peer)
    {
        peers.remove_if([peer](const std::unique_ptr<Peer>& item) { return item.get() == peer; });
    }

    static gboolean on_peer_readable(gint fd, GIOCondition, gpointer data)
    {
        auto* peer = static_cast<Peer*>(data);
        char buffer[64];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return G_SOURCE_CONTINUE;
        if (got > 0)
            peer->received.append(buffer, static_cast<std::size_t>(got));
        bool line_ended = peer->received.find('\n') != std::string::npos;
        if (got > 0 && !line_ended && peer->received.size() <= LONGEST_LINE)
            return G_SOURCE_CONTINUE;
        Impl* self = peer->owner;
        if (peer->received == REQUEST) {
            self->on_second_launch();
            // Three bytes into an empty socket buffer: this does not block.
            write_all(fd, ANSWER);
        }
        self->drop(peer);
        return G_SOURCE_CONTINUE;
    }
};

Result<SingleInstance::Acquired> SingleInstance::acquire(
    const std::filesystem::path& socket_path, std::function<void()> on_second_launch)
{
    auto address = socket_address(socket_path);
    if (!address)
        return address.error();

    // Two tries: a launch that starts at the same moment may bind between our probe and bind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (hand_over(*address))
            return Acquired{ HandedOver{} };

        // Nobody answers: whatever socket is there was left by a run that ended.
        struct stat info { };
        if (::lstat(socket_path.c_str(), &info) == 0) {
            if (!S_ISSOCK(info.st_mode))
                return Error{ "single instance: " + socket_path.string() + " is not a socket" };
            ::unlink(socket_path.c_str());
        }

        Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (listener.get() < 0)
            return Error::from_errno("single instance: socket");
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            if (errno == EADDRINUSE)
                continue;
            return Error::from_errno("single instance: bind " + socket_path.string());
        }
        ::chmod(socket_path.c_str(), 0600);
        if (::listen(listener.get(), 8) != 0)
            return Error::from_errno("single instance: listen");

        auto impl = std::make_unique<Impl>();
        impl->path = socket_path;
        impl->on_second_launch = std::move(on_second_launch);
        impl->listener = std::move(listener);
        impl->context = g_main_context_get_thread_default();
        impl->watch_listener();
        return Acquired{ std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl))) };
    }
    return Error{ "single instance: " + socket_path.string() + " is taken" };
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

SingleInstance::~SingleInstance() = default;

} // namespace velmorin
