#include "common/loopback_address.h"
#include "modules/llm_server/loopback_http.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

class Socket {
public:
    Socket()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
    }
    explicit Socket(int fd)
        : m_fd(fd)
    {
    }
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace

// A server that took the port with SO_REUSEPORT alone, as llama-server does, and ended while a
// client was connected: its side of that connection waits out its close on the port.
TEST(LoopbackPort, IsFreeOnceNothingListensThoughAClosedConnectionLingers)
{
    const auto port = free_loopback_port();
    const auto address = loopback_address(port);
    auto* raw = reinterpret_cast<const sockaddr*>(&address);
    Socket listener;
    int on = 1;
    ASSERT_EQ(::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    ASSERT_EQ(::bind(listener.fd(), raw, sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd(), 4), 0);
    EXPECT_FALSE(loopback_port_free(port));

    Socket client;
    ASSERT_EQ(::connect(client.fd(), raw, sizeof address), 0);
    Socket accepted(::accept(listener.fd(), nullptr, nullptr));
    ASSERT_GE(accepted.fd(), 0);
    // The server's end closes first, as when the server is killed.
    accepted.close();
    listener.close();
    client.close();
    EXPECT_TRUE(loopback_port_free(port));
}
