#pragma once

// The bridge's HTTP layer: GNU libmicrohttpd, run by the keeper on its thread, never the program's
// main context. It reads every byte a client sends and decides all that needs no program state: Host and
// Origin, the window's secret, the method and path, the body's length; it serves the page files and answers
// and closes a refused request at once, without reading its body. Only a complete, authorised
// command reaches the program's main context, its connection suspended until the reply comes
// back. Events reach each stream through a bounded queue; a window keeps its newest streams.

#include "common/command_call.h"
#include "common/result.h"
#include "shell/access_rules.h"
#include "shell/asset_table.h"
#include "shell/bridge_connections.h"
#include "shell/bridge_requests.h"

#include <functional>
#include <glib.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmorin {

struct BridgeHandlers {
    // The program's commands. Returns false for a name it does not know (the bridge then
    // answers "Command NAME not found"); otherwise calls `call.reply` once, from any thread.
    std::function<bool(CommandCall)> program_command;
    // The shell's and plugins' own commands that the access rules allowed, on the same terms.
    std::function<bool(CommandCall)> plugin_command;
};

// The most events a stream holds for a peer that does not read; beyond it the stream is closed.
constexpr std::size_t MAX_QUEUED_EVENT_BYTES = 1024 * 1024;
// A reloading page opens its new stream before its old one goes; beyond these, a window's
// oldest stream is closed.
constexpr std::size_t MAX_STREAMS_PER_WINDOW = 8;

struct BridgeServerSetup {
    const EmbeddedAssetTable& assets;
    const UiAccessRules& rules;
    BridgeHandlers handlers;
    // Fixed before the server starts, so that its thread reads them without a lock.
    std::vector<BridgeWindow> windows;
    // "127.0.0.1:PORT"
    std::string host;
    // Where the program's commands run; the server holds this reference.
    GMainContext* context = nullptr;
};

class BridgeServer {
public:
    // Starts the server and has the keeper of `connections` run it and hand it what it accepts.
    static Result<std::unique_ptr<BridgeServer>> start(
        BridgeServerSetup setup, BridgeConnections& connections);
    // Ends every connection once the keeper has stopped; replies that come later are dropped.
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Any thread: one Server-Sent Events frame for every open stream.
    void deliver(std::string frame);
    // Open event streams. Any thread.
    std::size_t stream_count() const;
    // The thread that runs the HTTP server's work, as the system numbers threads; 0 before it has
    // taken a connection. Any thread: tests stop it to stall the server.
    pid_t serving_thread() const;

    struct Impl;

private:
    explicit BridgeServer(std::shared_ptr<Impl>);
    std::shared_ptr<Impl> m_impl;
};

} // namespace velmorin
