#pragma once

// Who holds the other end of a TCP connection made on this machine. The kernel tells it for any
// socket, without privilege; a server on loopback can thus serve its own user alone.

#include "common/result.h"

#include <memory>
#include <netinet/in.h>
#include <sys/types.h>

namespace velmorin {

struct PeerOwner {
    enum class Kind {
        // `user` created the peer's socket and still holds it.
        User,
        // The peer's socket is closed, or no process holds it any more: nobody reads an answer.
        Gone,
        // The system cannot tell.
        Unknown,
    };
    Kind kind = Kind::Unknown;
    uid_t user = 0;
};

class PeerOwners {
public:
    virtual ~PeerOwners() = default;
    // The owner of the socket at `peer` that is connected to `local`, both IPv4 addresses of
    // this machine. An error: the system was asked and did not answer.
    virtual Result<PeerOwner> owner(const sockaddr_in& peer, const sockaddr_in& local) = 0;
};

// The kernel's answer; an error when it gives none (no socket diagnostics), after trying it on a
// connection of its own.
Result<std::unique_ptr<PeerOwners>> open_peer_owners();

// Answers Unknown to every question.
std::unique_ptr<PeerOwners> unknown_peer_owners();

} // namespace velmorin
