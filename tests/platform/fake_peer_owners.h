#pragma once

// The owners of connections as a test says: by the peer's port, and the process's own user for
// every other one.

#include "platform/peer_owners.h"

#include <map>
#include <mutex>
#include <unistd.h>

namespace velmorin::test_support {

class FakePeerOwners final : public PeerOwners {
public:
    // An answer for the connection from `port`; an error when `answer` is one.
    void set(std::uint16_t port, Result<PeerOwner> answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers.insert_or_assign(port, std::move(answer));
    }

    Result<PeerOwner> owner(const sockaddr_in& peer, const sockaddr_in&) override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_answers.find(ntohs(peer.sin_port));
        if (it == m_answers.end())
            return PeerOwner{ PeerOwner::Kind::User, ::geteuid() };
        return it->second;
    }

private:
    std::mutex m_mutex;
    std::map<std::uint16_t, Result<PeerOwner>> m_answers;
};

} // namespace velmorin::test_support
