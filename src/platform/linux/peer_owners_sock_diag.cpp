#include "common/loopback_address.h"
#include "common/unique_fd.h"
#include "platform/peer_owners.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmorin {

namespace {

// The kernel's socket diagnostics: one exact lookup by the peer socket's own four-tuple, answered
// before the request's send returns.
class SockDiagPeerOwners final : public PeerOwners {
public:
    explicit SockDiagPeerOwners(UniqueFd socket)
        : m_socket(std::move(socket))
    {
    }

    Result<PeerOwner> owner(const sockaddr_in& peer, const sockaddr_in& local) override
    {
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.header.nlmsg_seq = ++m_sequence;
        auto& request = message.request;
        request.sdiag_family = AF_INET;
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = ~0u;
        // The peer's socket: its own address is the source, ours the destination.
        request.id.idiag_sport = peer.sin_port;
        request.id.idiag_dport = local.sin_port;
        request.id.idiag_src[0] = peer.sin_addr.s_addr;
        request.id.idiag_dst[0] = local.sin_addr.s_addr;
        request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        // Never waiting: the bridge's thread asks, and must not stop on it.
        if (::sendto(m_socket.get(), &message, sizeof message, MSG_DONTWAIT,
                reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
            < 0)
            return Error::from_errno("socket owner: ask the kernel");
        return read_answer(peer, local);
    }

private:
    Result<PeerOwner> read_answer(const sockaddr_in& peer, const sockaddr_in& local)
    {
        alignas(nlmsghdr) char buffer[8192];
        // Answers to earlier questions that were not read are passed over.
        while (true) {
            ssize_t size = ::recv(m_socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (size < 0)
                return Error::from_errno("socket owner: read the kernel's answer");
            int left = static_cast<int>(size);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_seq != m_sequence)
                    continue;
                if (header->nlmsg_type == NLMSG_ERROR) {
                    int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
                    // No socket has that four-tuple: the peer has closed it.
                    if (code == ENOENT)
                        return PeerOwner{ PeerOwner::Kind::Gone, 0 };
                    return Error::from_errno("socket owner: the kernel's answer", code);
                }
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY
                    || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    return Error{ "socket owner: the kernel's answer is no socket" };
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                if (found->id.idiag_sport != peer.sin_port || found->id.idiag_dport != local.sin_port)
                    return Error{ "socket owner: the kernel answered for another socket" };
                // A socket no process holds (closed, lingering in TIME-WAIT or sending its last
                // bytes) has no inode; the kernel names root as its user.
                if (found->idiag_inode == 0)
                    return PeerOwner{ PeerOwner::Kind::Gone, 0 };
                return PeerOwner{ PeerOwner::Kind::User, static_cast<uid_t>(found->idiag_uid) };
            }
        }
    }

    UniqueFd m_socket;
    std::uint32_t m_sequence = 0;
};

class UnknownPeerOwners final : public PeerOwners {
public:
    Result<PeerOwner> owner(const sockaddr_in&, const sockaddr_in&) override { return PeerOwner{}; }
};

Result<sockaddr_in> bound_address(int socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return Error::from_errno("socket owner: getsockname");
    return address;
}

// Whether the kernel names this process's user as the owner of a connection of its own.
Result<void> try_on_own_connection(PeerOwners& owners)
{
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener || !client)
        return Error::from_errno("socket owner: socket");
    auto any_port = loopback_address(0);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&any_port), sizeof any_port) != 0
        || ::listen(listener.get(), 1) != 0)
        return Error::from_errno("socket owner: listen");
    auto server = bound_address(listener.get());
    if (!server)
        return server.error();
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*server), sizeof *server) != 0)
        return Error::from_errno("socket owner: connect");
    auto peer = bound_address(client.get());
    if (!peer)
        return peer.error();
    auto owner = owners.owner(*peer, *server);
    if (!owner)
        return owner.error();
    if (owner->kind != PeerOwner::Kind::User || owner->user != ::geteuid())
        return Error{ "socket owner: the kernel does not name a connection's user" };
    return {};
}

} // namespace

Result<std::unique_ptr<PeerOwners>> open_peer_owners()
{
    UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket)
        return Error::from_errno("socket owner: socket diagnostics");
    auto owners = std::make_unique<SockDiagPeerOwners>(std::move(socket));
    if (auto tried = try_on_own_connection(*owners); !tried)
        return tried.error();
    return std::unique_ptr<PeerOwners>(std::move(owners));
}

std::unique_ptr<PeerOwners> unknown_peer_owners()
{
    return std::make_unique<UnknownPeerOwners>();
}

} // namespace velmorin
