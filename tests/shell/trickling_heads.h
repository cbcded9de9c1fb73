#pragma once

// Clients that send the start of a request head and then one byte of it at a time, never ending
// it, as a hostile client holds a connection.

#include "shell/http_client.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmorin::test_support {

class TricklingHeads {
public:
    // `count` connections to `port` that each send `start` and then a byte every `interval`,
    // until the end of this object.
    TricklingHeads(std::uint16_t port, std::size_t count, const std::string& start,
        std::chrono::milliseconds interval = std::chrono::milliseconds(150))
    {
        for (std::size_t i = 0; i < count; ++i) {
            m_clients.push_back(std::make_unique<RawConnection>(port));
            m_clients.back()->send(start);
        }
        m_trickle = std::thread([this, interval] {
            while (!m_done) {
                for (auto& client : m_clients)
                    client->send("a");
                std::this_thread::sleep_for(interval);
            }
        });
    }
    ~TricklingHeads()
    {
        m_done = true;
        m_trickle.join();
    }
    TricklingHeads(const TricklingHeads&) = delete;
    TricklingHeads& operator=(const TricklingHeads&) = delete;

private:
    std::vector<std::unique_ptr<RawConnection>> m_clients;
    std::atomic<bool> m_done{ false };
    std::thread m_trickle;
};

} // namespace velmorin::test_support
