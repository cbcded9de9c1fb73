#pragma once

// The bridge's own accept loop on 127.0.0.1. libsoup's listener has no idle timeout and no cap
// on connections, and gives up for good once the process runs out of descriptors; this one
// hands each connection it accepts to the SoupServer and keeps these rules:
// - a connection that has not sent a whole request head within `first_request_timeout` is
//   closed, and so is one whose request body is not all in `body_timeout` after its head;
//   while a request is answered, or an event stream is open, it is never closed for being quiet;
// - an event stream whose peer has gone is closed at once, not at the next event;
// - at `max_connections` the oldest connection that has sent nothing makes room for the new
//   one; without such a connection, accepting waits until a connection ends;
// - a shortage of descriptors or memory pauses accepting for a moment, never for good.

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace velmorin {

struct ConnectionLimits {
    std::chrono::milliseconds first_request_timeout{ 10'000 };
    // The page needs a handful per window; the program's other descriptors stay far away.
    std::size_t max_connections = 256;
    // From a request's head until its whole body is in.
    std::chrono::milliseconds body_timeout{ 10'000 };
};

class BridgeListener {
public:
    // Listens on 127.0.0.1:`port` (0: a port the system picks) and accepts on the calling
    // thread's default main context, which must be the server's.
    static Result<std::unique_ptr<BridgeListener>> start(
        SoupServer* server, std::uint16_t port, ConnectionLimits limits);
    ~BridgeListener();
    BridgeListener(const BridgeListener&) = delete;
    BridgeListener& operator=(const BridgeListener&) = delete;

    std::uint16_t port() const;

    // Closes the listening socket, so that another program can take the port; the open
    // connections stay.
    void stop();
    // Listens on the same port again after stop().
    Result<void> listen_again();

    // The connection of `message` has sent a whole request head: its body has `body_timeout`
    // from now. From the server's early handler.
    void request_arrived(SoupServerMessage* message);
    // The request's body is all in and the request is being answered: the connection is no
    // longer closed for being slow. Not called for a refused request, whose connection ends
    // after its answer, or at the body's deadline.
    void body_arrived(SoupServerMessage* message);
    // Closes the connection of `message` at once, whatever the server is reading or writing.
    void close_now(SoupServerMessage* message);
    // The connection of `message` is an event stream: when its peer closes it or sends anything,
    // the connection is closed and `peer_gone` runs, even though nothing is being written.
    void watch_stream(SoupServerMessage* message, std::function<void()> peer_gone);

    struct Impl;

private:
    explicit BridgeListener(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin
