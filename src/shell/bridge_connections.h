#pragma once

// The bridge's connections: the listening socket on 127.0.0.1, accepting, and the rules the HTTP
// server cannot keep by itself. One thread, the keeper's, accepts, hands each connection to the
// server and runs the server too, through its own event loop: a hand-over is taken in at once,
// with the server's count checked on the thread that changes it, so no queue of connections can
// outrun the server's limit, however long the thread stalls. Each rule, with what it stops:
// - Only the program's own user is served. At its accept the kernel is asked who holds the
//   connection's other end; another user's connection, or one whose peer has already closed it,
//   is closed before any byte of it is read and takes no slot. (The page's web processes are the
//   program's children; without this, every account on the machine competes with the page for
//   the slots, secret or not.) When the kernel cannot tell, every connection is taken.
// - Every connection handed to the server counts from its hand-over until the server reports it
//   closed; the keeper holds at most twice `max_connections` (those shut down count until the
//   server ends them) and hands over nothing while at that cap. A connection that has no room
//   waits, in hand or in the kernel's queue. (libmicrohttpd 0.9.75 given a connection past its
//   limit drops it and keeps a lock for ever.)
// - A request head not whole within `first_request_timeout` of its accept ends, however slowly
//   its bytes trickle in; so does a body not all in `body_timeout` after its head. (Trickling
//   clients would hold a slot for ever.)
// - A page file or a refusal whose client has not taken it within `reply_timeout` of its head
//   ends. (A client that never reads holds its slot with the reply in its socket.) A command
//   reply ends once its client has taken none of it for `reply_idle_timeout`, and is bounded by
//   `max_unread_reply_bytes` besides: the page may be slow to read a long one, but not stop.
// - At `max_connections`, a connection taken from the queue gets room. First every request whose
//   client has left goes (nobody reads its answer, unless its client only half-closed, which a page
//   never does); without room then, all at once, every connection whose client has been quiet since
//   its connect for `silence_grace` without a byte, every head that the server has read all of and
//   that is still not whole after its client has been quiet for `partial_grace` or that long after
//   its accept, and every page file or refusal that its client has not taken for `answer_grace`.
//   Quiet counts the time in the kernel's queue, so a head left behind in a flood is judged at once.
//   The server reads and judges a head in one go on this thread, so a head with no byte unread
//   between two runs of the server is one it has seen whole, or not whole. Without room the
//   connection waits, in hand, until a connection ends or the first grace ends. (Floods of silent
//   connections, held heads and unread replies would keep the page out; a page's client sends its
//   whole head at once and reads what it asked for. A client starved between its connect and its send
//   looks silent: requests left behind go before it.)
// - `max_connections` shrinks to leave descriptors to the program. (Its history, side programs
//   and sound need them when every connection is held.)
// - A connection whose peer leaves before its request is whole is closed once the server has
//   read all it sent. (The server may never read again a socket whose last bytes came with its
//   end.)
// - Time the keeper's thread stood still when it was due to run (a loaded or swapping machine, a
//   debugger, the program stopped and continued) counts against no client, within a bound: the
//   server reads what came meanwhile before anything is judged, again after a stall inside its
//   own run, and each deadline moves on by the stall past its first tenth of a second, by no more
//   than the deadline's own length in all. Every deadline so holds within twice its length of
//   wall time, whatever the stalls; time the thread ran, however long a turn, is no stall. (A
//   request that came in time would be cut unread, and a page file cut that its client could not
//   take while nothing was written; short stops again and again stretched every bound without
//   end.) The graces by which room is made at the limit never move: which connection gets the
//   slot is no question of fairness to a client. While a deadline runs, the thread wakes often
//   enough to see a stall to within a tenth of a second. The server times nothing itself: no
//   clock the keeper cannot correct judges a client.
// - A shortage of descriptors or memory, or a connection that cannot be watched yet, pauses
//   accepting for a moment, never for good.
// - An event stream whose peer leaves or sends anything is told at once, while nothing is written.
//
// The keeper reads no byte of any connection. It hands each one to the server, which reports
// what its requests do, and closes a connection by shutting its socket down, which the server
// then meets on its next read or write. A connection is known by an id, never reused, from
// `started` until `closed`; the server reports `closed` before it closes the descriptor. A
// descriptor the server closed without a report is known by the kernel giving its number again.
// The keeper's work per accept and per report does not grow with the connections held; it asks
// the kernel about connections only when making room and while a client that left mid-request
// is let go.

#include "common/result.h"
#include "platform/peer_owners.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    // From a page file's or a refusal's head until its client has taken the answer: on loopback
    // the page's own loads take milliseconds.
    std::chrono::milliseconds reply_timeout{ 3'000 };
    // Command replies held for clients that have yet to read them; beyond it the oldest
    // replies' connections are closed. The newest reply always goes out.
    std::size_t max_unread_reply_bytes = 64 * 1024 * 1024;
    // A command reply whose client has taken none of it for this long ends.
    std::chrono::milliseconds reply_idle_timeout{ 10'000 };
    // At max_connections only. A connection that has sent nothing is not made room with before
    // its client has been quiet this long: a client sends its request as soon as it has
    // connected, unless it is starved of the processor for a moment.
    std::chrono::milliseconds silence_grace{ 50 };
    // A head that is not whole after its client has been quiet this long, or this long after its
    // accept, is not coming: a client sends its head in one go, and on loopback it arrives so.
    std::chrono::milliseconds partial_grace{ 500 };
    // A page file or a refusal whose client has not taken it this long after its head may go:
    // on loopback the page takes its files in milliseconds.
    std::chrono::milliseconds answer_grace{ 1'000 };
};

// The limits within `descriptor_limit` descriptors of which `open` are taken: connections leave
// the reserve (up to half of what is free) to the program.
ConnectionLimits fit_to_descriptors(ConnectionLimits limits, std::size_t descriptor_limit, std::size_t open);

class BridgeConnections {
public:
    // The HTTP server as the keeper runs it, on the keeper's thread. Its reports (`started` to
    // `closed` below) come from within these calls, before they return.
    class Server {
    public:
        enum class Taken {
            Yes,
            // It could not, and has closed the socket.
            Closed,
            // It holds as many as it may; the socket is still the caller's.
            Full,
        };
        virtual ~Server() = default;
        // Takes an accepted socket, and reports its start when it does.
        virtual Taken take(int socket, const sockaddr* peer, socklen_t peer_size) = 0;
        // Does what its connections are ready for, without waiting.
        virtual void serve() = 0;
        // Readable while the server has something to serve.
        virtual int ready_descriptor() const = 0;
        // When `serve` is due with nothing readable; none: not before something is. The server
        // times no client by its own clock: the keeper's deadlines do, corrected for its stalls.
        virtual std::optional<std::chrono::milliseconds> serve_within() = 0;
    };

    // What follows a request's head on the server.
    enum class AfterHead {
        // Its body.
        Body,
        // The program's reply to a command.
        Program,
        // An answer the server has at once: a page file or a refusal.
        Answer,
    };

    // Listens on 127.0.0.1:`port` (0: a port the system picks); accepts nothing before `run`.
    // Serves the connections whose peers `owners` names as this process's user, or cannot tell.
    static Result<std::unique_ptr<BridgeConnections>> listen(
        std::uint16_t port, ConnectionLimits limits, std::shared_ptr<PeerOwners> owners);
    ~BridgeConnections();
    BridgeConnections(const BridgeConnections&) = delete;
    BridgeConnections& operator=(const BridgeConnections&) = delete;

    // Starts the keeper's thread, which accepts, hands over to `server` and serves it until
    // `stop`; `server` outlives the thread.
    Result<void> run(Server& server);
    // Ends the thread and closes the listening socket; open connections stay with the server,
    // which the caller then runs or ends itself, and its reports are still taken.
    void stop();
    // Any thread: the server has work that none of its descriptors shows (a connection resumed
    // from another thread); the keeper serves it at once.
    void wake();

    std::uint16_t port() const;
    const ConnectionLimits& limits() const;
    // Closes the listening socket, so that another program can take the port; the open
    // connections stay.
    void stop_listening();
    // Listens on the same port again after stop_listening().
    Result<void> listen_again();

    // The server's reports, on the keeper's thread; `id` 0 (a connection not known) is ignored.
    // The server has taken the connection on `socket`: its id.
    std::uint64_t started(int socket);
    // Its request head is in.
    void request_head(std::uint64_t id, AfterHead next);
    // Its request body is all in.
    void request_body_done(std::uint64_t id);
    // The program's reply to its command is going out.
    void command_reply(std::uint64_t id);
    // It is an event stream: `peer_gone` runs, on the keeper's thread, once its peer has closed
    // it or sent anything.
    void watch_stream(std::uint64_t id, std::function<void()> peer_gone);
    // It is to end now, whatever the server is reading or writing; done on the keeper's thread
    // soon after. Any thread.
    void close_now(std::uint64_t id);
    // The server is about to close its descriptor.
    void closed(std::uint64_t id);

    struct Impl;

private:
    explicit BridgeConnections(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin
