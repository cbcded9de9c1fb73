// What the bridge's check of a connection's owner costs at each accept: the kernel's lookup of
// the peer socket, beside the floor of one other call on the same socket (its TCP_INFO, which the
// keeper reads when it makes room).

#include "common/loopback_address.h"
#include "common/unique_fd.h"
#include "platform/peer_owners.h"

#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace velmorin;

namespace {

// A connection on loopback, held open: its client's end and the server's address.
struct HeldConnection {
    UniqueFd listener{ ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    UniqueFd client{ ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    UniqueFd server;
    sockaddr_in server_address = loopback_address(0);
    sockaddr_in client_address{};

    HeldConnection()
    {
        socklen_t size = sizeof server_address;
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&server_address), sizeof server_address);
        ::listen(listener.get(), 1);
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&server_address), &size);
        ::connect(client.get(), reinterpret_cast<sockaddr*>(&server_address), sizeof server_address);
        size = sizeof client_address;
        ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&client_address), &size);
        server = UniqueFd(::accept(listener.get(), nullptr, nullptr));
    }
};

void BM_PeerOwner(benchmark::State& state)
{
    auto owners = open_peer_owners();
    if (!owners) {
        state.SkipWithError(owners.error().message.c_str());
        return;
    }
    HeldConnection connection;
    for (auto _ : state) {
        auto owner = (*owners)->owner(connection.client_address, connection.server_address);
        benchmark::DoNotOptimize(owner);
    }
}
BENCHMARK(BM_PeerOwner);

void BM_TcpInfoFloor(benchmark::State& state)
{
    HeldConnection connection;
    for (auto _ : state) {
        tcp_info info{};
        socklen_t size = sizeof info;
        ::getsockopt(connection.server.get(), IPPROTO_TCP, TCP_INFO, &info, &size);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_TcpInfoFloor);

} // namespace
