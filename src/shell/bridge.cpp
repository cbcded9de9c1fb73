/*
 * Starts the loopback bridge. It makes a random secret for each window and picks where connection
 * owners come from. It then opens the connection keeper on the preferred port or on one the system
 * picks, and starts the HTTP server over those connections. Bridge owns both and stops the keeper
 * before the server goes. It also derives the preferred port from user and data folder, builds
 * window URLs carrying label and secret, and sends events as Server-Sent Events.
 */
#include "shell/bridge.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/random.h>

namespace velmorin {

Result<std::string> random_hex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes) {
        // getrandom may return fewer bytes than asked, so filling goes on from where it stopped;
        // an interrupted call is retried.
        ssize_t got = ::getrandom(raw.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char c : raw) {
        // The high nibble comes first: byte 0xa7 becomes "a7", so 32 bytes give 64 characters.
        hex += DIGITS[c >> 4];
        hex += DIGITS[c & 0xf];
    }
    return hex;
}

std::uint16_t preferred_bridge_port(unsigned user_id, const std::filesystem::path& data_folder)
{
    constexpr std::uint32_t FIRST = 23000;
    constexpr std::uint32_t COUNT = 5000;
    // FNV-1a: the same number for the same user and folder in every build and on every launch.
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](std::string_view bytes) {
        for (unsigned char byte : bytes) {
            hash ^= byte;
            hash *= 16777619u;
        }
    };
    mix(std::to_string(user_id));
    // A NUL between the id's digits and the folder keeps a different pair from mixing into the
    // same bytes.
    mix(std::string_view("\0", 1));
    // One folder spelled with or without a trailing separator is one folder.
    auto folder = data_folder.lexically_normal().string();
    // The size > 1 test keeps the root "/" whole.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    mix(folder);
    // Ports fall in 23000 to 27999: a hash of 12345 gives 23000 + 2345 = 25345.
    return static_cast<std::uint16_t>(FIRST + hash % COUNT);
}

Result<std::unique_ptr<Bridge>> Bridge::start(const EmbeddedAssetTable& assets, const UiAccessRules& rules,
    BridgeHandlers handlers, const std::vector<std::string>& windows, std::uint16_t preferred_port,
    ConnectionLimits limits, std::shared_ptr<PeerOwners> owners)
{
    std::vector<BridgeWindow> known;
    for (const auto& label : windows) {
        // One failed secret fails the whole start.
        auto secret = random_hex(32);
        if (!secret)
            return secret.error();
        known.push_back({ label, *secret });
    }
    if (!owners) {
        if (auto asked = open_peer_owners()) {
            owners = std::move(*asked);
        } else {
            std::fprintf(stderr, "bridge: %s; connections of every local user are taken as the page's\n",
                asked.error().message.c_str());
            // The keeper serves every peer whose owner is Unknown.
            owners = unknown_peer_owners();
        }
    }
    // Preset to an error, so that with port 0 the first try is skipped and only the system's pick
    // is tried.
    Result<std::unique_ptr<BridgeConnections>> connections = Error{ "no preferred port" };
    if (preferred_port != 0)
        connections = BridgeConnections::listen(preferred_port, limits, owners);
    // Taken by another program: any free port serves; the page then starts with empty storage.
    if (!connections)
        connections = BridgeConnections::listen(0, limits, owners);
    if (!connections)
        return connections.error();

    std::unique_ptr<Bridge> bridge(new Bridge(std::move(*connections), known));
    BridgeServerSetup setup{ assets, rules, std::move(handlers), std::move(known),
        "127.0.0.1:" + std::to_string(bridge->m_port), g_main_context_ref_thread_default() };
    auto server = BridgeServer::start(std::move(setup), *bridge->m_connections);
    if (!server)
        return server.error();
    bridge->m_server = std::move(*server);
    return bridge;
}

Bridge::Bridge(std::unique_ptr<BridgeConnections> connections, std::vector<BridgeWindow> windows)
    : m_connections(std::move(connections))
    , m_windows(std::move(windows))
    , m_port(m_connections->port())
{
}

Bridge::~Bridge()
{
    // Nothing new is handed to the server while it ends its connections; their reports still count.
    m_connections->stop();
    // The server goes only after the keeper has stopped handing it connections.
    m_server.reset();
}

std::uint16_t Bridge::port() const
{
    return m_port;
}

std::string Bridge::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void Bridge::stop_listening()
{
    m_connections->stop_listening();
}

Result<void> Bridge::listen_again()
{
    return m_connections->listen_again();
}

std::string Bridge::window_secret(const std::string& label) const
{
    for (const auto& window : m_windows) {
        if (window.label == label)
            return window.secret;
    }
    return {};
}

std::string Bridge::window_url(const std::string& label) const
{
    auto secret = window_secret(label);
    // A label without a secret gets only the origin, with no key for authorised calls.
    if (secret.empty())
        return origin() + "/";
    return origin() + "/#label=" + label + "&key=" + secret;
}

void Bridge::emit(std::string_view name, const Json& payload)
{
    // Server-Sent Events (HTML Living Standard, 9.2): one "event:" line, one "data:" line
    // (compact JSON has no line breaks), then a blank line ends the event.
    m_server->deliver("event: " + std::string(name)
        + "\ndata: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n");
}

std::size_t Bridge::event_stream_count() const
{
    // Forwarded to the server, which holds the streams.
    return m_server->stream_count();
}

pid_t Bridge::server_thread() const
{
    return m_server->serving_thread();
}

} // namespace velmorin
