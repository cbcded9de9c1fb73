#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velmorin::test_support {

// A port the system just handed out on 127.0.0.1, held until the test process ends. Released,
// it could be handed out again, to another test's server or as an outgoing connection's port,
// before the server meant for it binds it: tests run side by side. The holding socket never
// listens and is bound with SO_REUSEADDR and SO_REUSEPORT, so a server that binds with either
// (cpp-httplib's servers, llama-server) shares the port, a connection to it is refused until one
// listens, and the system hands it out to nobody else meanwhile.
inline std::uint16_t free_loopback_port()
{
    struct Held {
        std::mutex mutex;
        std::vector<int> sockets;
        ~Held()
        {
            for (int fd : sockets)
                ::close(fd);
        }
    };
    static Held held;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    std::lock_guard lock(held.mutex);
    held.sockets.push_back(fd);
    return ntohs(address.sin_port);
}

} // namespace velmorin::test_support
