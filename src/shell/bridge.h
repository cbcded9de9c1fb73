#pragma once

// The loopback bridge between the page and the program: an HTTP server on 127.0.0.1 that
// serves the embedded page, takes command calls and streams events to every window.
//
//   GET  /ANY/PATH      a file of the asset table (Content-Encoding: br when accepted)
//   POST /ipc/NAME      body: JSON arguments; Authorization: Bearer SECRET
//                       200 JSON value | 400 JSON error string | 401 no valid secret
//   GET  /events        Authorization: Bearer SECRET; text/event-stream of "event:"/"data:" lines
//   any request         403 when Host is not 127.0.0.1:PORT or a present Origin is not ours;
//                       400 for a body on anything but a command; 413 for a body over
//                       MAX_REQUEST_BODY; a body length that is no count closes the connection
//
// Each window has its own secret; the bridge knows the calling window by it. These checks run
// as soon as a request's head is in, before its body is read; a refused request's body is
// dropped as it arrives and its connection closed after the answer. Every answer but an event
// stream closes its connection.

#include "common/command_call.h"
#include "common/event_sink.h"
#include "common/result.h"
#include "shell/access_rules.h"
#include "shell/asset_table.h"
#include "shell/bridge_listener.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmorin {

struct BridgeHandlers {
    // The program's commands. Returns false for a name it does not know (the bridge then
    // answers "Command NAME not found"); otherwise calls `call.reply` once.
    std::function<bool(CommandCall)> program_command;
    // The shell's and plugins' own commands that the access rules allowed, on the same terms.
    // `call.reply` may be called from any thread; the answer is written on the bridge's context.
    std::function<bool(CommandCall)> plugin_command;
};

// The page's storage belongs to its origin, and the origin holds the port: one user's program
// asks for the same port at every launch so that the page finds what it stored last time. A
// port below the system's range for outgoing connections, chosen by the user and the data
// folder, so that programs of one user with different data folders do not want the same one.
std::uint16_t preferred_bridge_port(unsigned user_id, const std::filesystem::path& data_folder);

// The largest request body taken. The largest body a command needs is save_config's whole
// settings record, under a kilobyte; the rest leaves room for long texts in the settings.
constexpr std::size_t MAX_REQUEST_BODY = 1024 * 1024;

class Bridge final : public EventSink {
public:
    // Listens on 127.0.0.1 on `preferred_port` when it is free, else on a port the system
    // picks (0: always the system's pick). Requests are handled on the main context of the
    // calling thread (the thread-default one), one at a time.
    static Result<std::unique_ptr<Bridge>> start(const EmbeddedAssetTable& assets, const UiAccessRules& rules,
        BridgeHandlers handlers, std::uint16_t preferred_port = 0, ConnectionLimits limits = {});
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;

    // Stops listening, so that another program can take the port. Main thread.
    void stop_listening();
    // Listens on the same port again after stop_listening (an update's hand-over that failed).
    // Main thread.
    Result<void> listen_again();

    // Makes a fresh secret for a window (32 random bytes, lower-case hex). Main thread.
    Result<std::string> add_window(const std::string& label);
    // "http://127.0.0.1:PORT/#label=LABEL&key=SECRET": what the window loads. Main thread.
    std::string window_url(const std::string& label) const;

    // Any thread: the event reaches every open stream, in emit order, via the main context.
    void emit(std::string_view name, const Json& payload) override;
    // Open event streams. Any thread.
    std::size_t event_stream_count() const;

    struct Impl;

private:
    explicit Bridge(std::shared_ptr<Impl>);
    std::shared_ptr<Impl> m_impl;
};

// 32 bytes from the system's random source, in lower-case hex.
Result<std::string> random_hex(std::size_t bytes);

} // namespace velmorin
