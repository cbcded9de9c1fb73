#pragma once

// The loopback bridge between the page and the program: an HTTP server on 127.0.0.1 that
// serves the embedded page, takes command calls and streams events to every window.
//
//   GET  /ANY/PATH      a file of the asset table (Content-Encoding: br when accepted)
//   POST /ipc/NAME      body: JSON arguments; Authorization: Bearer SECRET
//                       200 JSON value | 400 JSON error string | 401 no valid secret
//   GET  /events        Authorization: Bearer SECRET; text/event-stream of "event:"/"data:" lines
//   any request         403 when Host is not 127.0.0.1:PORT or a present Origin is not ours;
//                       400 for a body on anything but a command, or a body length that is no
//                       count; 413 for a body over MAX_REQUEST_BODY
//
// Each window has its own secret; the bridge knows the calling window by it. These checks run
// on the bridge's own thread as soon as a request's head is in: a refused request is answered
// and its connection closed at once, its body never read, and a command body that passes
// MAX_REQUEST_BODY as it arrives ends its connection unanswered. Every answer but an event
// stream closes its connection. Only a complete, authorised command reaches the main context.

#include "common/event_sink.h"
#include "common/result.h"
#include "shell/access_rules.h"
#include "shell/asset_table.h"
#include "shell/bridge_connections.h"
#include "shell/bridge_server.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmorin {

// The page's storage belongs to its origin, and the origin holds the port: one user's program
// asks for the same port at every launch so that the page finds what it stored last time. A
// port below the system's range for outgoing connections, chosen by the user and the data
// folder, so that programs of one user with different data folders do not want the same one.
std::uint16_t preferred_bridge_port(unsigned user_id, const std::filesystem::path& data_folder);

class Bridge final : public EventSink {
public:
    // Listens on 127.0.0.1 on `preferred_port` when it is free, else on a port the system picks
    // (0: always the system's pick), with a fresh secret for each of `windows`. Commands run on
    // the calling thread's default main context, one at a time. `owners` tells who holds a
    // connection's other end; none: the kernel.
    static Result<std::unique_ptr<Bridge>> start(const EmbeddedAssetTable& assets, const UiAccessRules& rules,
        BridgeHandlers handlers, const std::vector<std::string>& windows, std::uint16_t preferred_port = 0,
        ConnectionLimits limits = {}, std::shared_ptr<PeerOwners> owners = {});
    // Ends every connection; a command's reply that comes later is dropped.
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;

    // Stops listening, so that another program can take the port; open connections stay.
    void stop_listening();
    // Listens on the same port again after stop_listening (an update's hand-over that failed).
    Result<void> listen_again();

    // The window's secret: 32 random bytes in lower-case hex; empty for a window not started with.
    std::string window_secret(const std::string& label) const;
    // "http://127.0.0.1:PORT/#label=LABEL&key=SECRET": what the window loads.
    std::string window_url(const std::string& label) const;

    // Any thread: the event reaches every open stream, in emit order.
    void emit(std::string_view name, const Json& payload) override;
    // Open event streams. Any thread.
    std::size_t event_stream_count() const;
    // The thread that runs the HTTP server's work (0 before it has taken a connection): for
    // tests that stop it.
    pid_t server_thread() const;

private:
    Bridge(std::unique_ptr<BridgeConnections>, std::vector<BridgeWindow>);
    std::unique_ptr<BridgeConnections> m_connections;
    std::unique_ptr<BridgeServer> m_server;
    std::vector<BridgeWindow> m_windows;
    std::uint16_t m_port = 0;
};

// `bytes` from the system's random source, in lower-case hex.
Result<std::string> random_hex(std::size_t bytes);

} // namespace velmorin
