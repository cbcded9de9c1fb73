#pragma once

// The bridge's connections, kept on a thread of their own: the listening socket on 127.0.0.1,
// accepting, and the rules the HTTP server cannot keep by itself.
// - A connection that has not sent a whole request head within `first_request_timeout` of its
//   accept is closed, however slowly its bytes trickle in; so is one whose body is not all in
//   `body_timeout` after its head. Nothing else is closed for its time.
// - At `max_connections`, room is made for a connection that waits to be accepted: the oldest
//   request whose client has left goes, read or being answered, else the oldest connection that
//   has sent nothing for a moment, else the oldest whose bytes were all read without a whole
//   head for a while; without such a connection, accepting waits until a connection ends.
//   `max_connections` shrinks to leave descriptors to the program.
// - A connection whose peer leaves before its request is whole is closed once the server has
//   read all it sent.
// - A shortage of descriptors or memory pauses accepting for a moment, never for good.
// - An event stream whose peer leaves or sends anything is told at once, while nothing is written.
//
// The keeper reads no byte of any connection. It hands each one to the server, which reports
// what its requests do, and closes a connection by shutting its socket down, which the server
// then meets on its next read or write. A connection is known by an id, never reused, from
// `started` until `closed`; the server reports `closed` before it closes the descriptor.

#include "common/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/socket.h>

namespace velmorin {

// Descriptors that connections never take, so that the program's own work (its history, side
// programs, sound, downloads) still gets them when every connection is held.
constexpr std::size_t RESERVED_DESCRIPTORS = 64;
// However few descriptors there are, the page gets this many connections.
constexpr std::size_t MIN_CONNECTIONS = 8;

struct ConnectionLimits {
    std::chrono::milliseconds first_request_timeout{ 10'000 };
    // The page needs a handful per window; the program's other descriptors stay far away.
    std::size_t max_connections = 256;
    // From a request's head until its whole body is in.
    std::chrono::milliseconds body_timeout{ 10'000 };
    // Command replies held for clients that have yet to read them; beyond it the oldest
    // replies' connections are closed. The newest reply always goes out.
    std::size_t max_unread_reply_bytes = 64 * 1024 * 1024;
};

// The limits within `descriptor_limit` descriptors of which `open` are taken: connections leave
// the reserve (up to half of what is free) to the program.
ConnectionLimits fit_to_descriptors(ConnectionLimits limits, std::size_t descriptor_limit, std::size_t open);

class BridgeConnections {
public:
    // Gives an accepted socket to the server; false when the server could not take it (it has
    // closed the socket then).
    using HandOver = std::function<bool(int socket, const sockaddr* peer, socklen_t peer_size)>;

    // Listens on 127.0.0.1:`port` (0: a port the system picks); accepts nothing before `run`.
    static Result<std::unique_ptr<BridgeConnections>> listen(std::uint16_t port, ConnectionLimits limits);
    ~BridgeConnections();
    BridgeConnections(const BridgeConnections&) = delete;
    BridgeConnections& operator=(const BridgeConnections&) = delete;

    // Starts the keeper's thread, which accepts and hands over until `stop`. `wake_server` makes
    // the server look at every connection it holds.
    Result<void> run(HandOver hand_over, std::function<void()> wake_server);
    // Ends the thread and closes the listening socket; open connections stay with the server,
    // and its reports are still taken.
    void stop();

    std::uint16_t port() const;
    const ConnectionLimits& limits() const;
    // Closes the listening socket, so that another program can take the port; the open
    // connections stay.
    void stop_listening();
    // Listens on the same port again after stop_listening().
    Result<void> listen_again();

    // The server's reports, from its thread; `id` 0 (a connection not known) is ignored.
    // The server has taken the connection on `socket`: its id.
    std::uint64_t started(int socket);
    // Its request head is in; a body follows it, or not.
    void request_head(std::uint64_t id, bool body_follows);
    // Its request body is all in.
    void request_body_done(std::uint64_t id);
    // It is an event stream: `peer_gone` runs, on the keeper's thread, once its peer has closed
    // it or sent anything.
    void watch_stream(std::uint64_t id, std::function<void()> peer_gone);
    // It is to end now, whatever the server is reading or writing. Any thread.
    void close_now(std::uint64_t id);
    // The server is about to close its descriptor.
    void closed(std::uint64_t id);

    struct Impl;

private:
    explicit BridgeConnections(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin
