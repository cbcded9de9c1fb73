#include "shell/bridge.h"

#include "shell/bridge_requests.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <libsoup/soup.h>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <vector>

namespace velmorin {

Result<std::string> random_hex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes) {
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
        hex += DIGITS[c >> 4];
        hex += DIGITS[c & 0xf];
    }
    return hex;
}

namespace {

std::string json_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void respond(
    SoupServerMessage* message, unsigned status, std::string_view content_type, std::string_view body)
{
    soup_server_message_set_status(message, status, nullptr);
    std::string type(content_type);
    soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_json(SoupServerMessage* message, unsigned status, const Json& value)
{
    respond(message, status, "application/json", json_text(value));
}

// Hands the text's blocks to the response without copying them: a long history is megabytes.
void respond_json_text(SoupServerMessage* message, unsigned status, JsonText text)
{
    soup_server_message_set_status(message, status, nullptr);
    soup_message_headers_set_content_type(
        soup_server_message_get_response_headers(message), "application/json", nullptr);
    auto* body = soup_server_message_get_response_body(message);
    for (auto& block : text.blocks) {
        if (block.empty())
            continue;
        auto* owned = new std::string(std::move(block));
        GBytes* bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
            owned);
        soup_message_body_append_bytes(body, bytes);
        g_bytes_unref(bytes);
    }
}

} // namespace

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
    const EmbeddedAssetTable& assets;
    const UiAccessRules& rules;
    BridgeHandlers handlers;
    GMainContext* context = nullptr;
    SoupServer* server = nullptr;
    std::unique_ptr<BridgeListener> listener;
    std::uint16_t port = 0;

    std::vector<BridgeWindow> windows;
    std::vector<SoupServerMessage*> streams;
    std::atomic<std::size_t> stream_count{ 0 };

    Impl(const EmbeddedAssetTable& assets, const UiAccessRules& rules, BridgeHandlers handlers)
        : assets(assets)
        , rules(rules)
        , handlers(std::move(handlers))
    {
    }

    ~Impl()
    {
        // First: the connections the server drops below must no longer report to it.
        listener.reset();
        for (auto* stream : streams) {
            g_signal_handlers_disconnect_by_data(stream, this);
            g_object_unref(stream);
        }
        if (server) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
        if (context)
            g_main_context_unref(context);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string origin() const { return "http://" + host(); }

    const BridgeWindow* caller(SoupMessageHeaders* headers) const
    {
        return calling_window(present(soup_message_headers_get_one(headers, "Authorization")), windows);
    }

    static std::optional<std::string_view> present(const char* header)
    {
        if (!header)
            return std::nullopt;
        return header;
    }

    // Every answer ends its connection, but an event stream's. libsoup 3.2 loses track of a
    // kept-alive connection that its client closes while it waits for the next request: its
    // descriptor stays open and nothing ever frees it. Set before the head is read, so that the
    // server's own answers to requests it cannot read close their connections too.
    static void on_request_started(SoupServer*, SoupServerMessage* message, gpointer)
    {
        soup_message_headers_replace(
            soup_server_message_get_response_headers(message), "Connection", "close");
    }

    static void on_request_head(
        SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
    {
        static_cast<Impl*>(data)->check_head(message, path);
    }

    // Runs once the request's head is in, before any of its body is read.
    void check_head(SoupServerMessage* message, std::string_view path)
    {
        listener->request_arrived(message);
        auto* headers = soup_server_message_get_request_headers(message);
        if (!from_own_page(present(soup_message_headers_get_one(headers, "Host")),
                present(soup_message_headers_get_one(headers, "Origin")), host(), origin())) {
            g_printerr("bridge: refused a request with a foreign Host or Origin\n");
            return refuse(message, SOUP_STATUS_FORBIDDEN, "forbidden");
        }
        if ((path.starts_with("/ipc/") || path == "/events") && !caller(headers))
            return refuse(message, SOUP_STATUS_UNAUTHORIZED, "unauthorized");

        std::optional<std::uint64_t> length;
        if (const char* length_header = soup_message_headers_get_one(headers, "Content-Length")) {
            length = content_length_count(length_header);
            // libsoup would read such a body for ever, and it answers only once it has: the
            // connection is closed at once, and the status keeps the request from any handler.
            if (!length) {
                refuse(message, SOUP_STATUS_BAD_REQUEST, "the body length is not a count");
                return listener->close_now(message);
            }
        }
        bool chunked = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED;
        if (!chunked && length.value_or(0) == 0)
            return;
        if (soup_server_message_get_method(message) != std::string_view("POST") || !path.starts_with("/ipc/"))
            return refuse(message, SOUP_STATUS_BAD_REQUEST, "no request body is taken here");
        if (length > MAX_REQUEST_BODY)
            return refuse(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "request body too large");
        // Counted as it arrives, whatever its framing says.
        g_signal_connect(message, "got-chunk", G_CALLBACK(on_body_chunk), this);
    }

    static constexpr const char* BODY_BYTES = "velmorin-body-bytes";

    static void on_body_chunk(SoupServerMessage* message, GBytes* chunk, gpointer data)
    {
        auto* counted = G_OBJECT(message);
        std::size_t bytes
            = GPOINTER_TO_SIZE(g_object_get_data(counted, BODY_BYTES)) + g_bytes_get_size(chunk);
        g_object_set_data(counted, BODY_BYTES, GSIZE_TO_POINTER(bytes));
        if (bytes <= MAX_REQUEST_BODY)
            return;
        g_signal_handlers_disconnect_by_func(message, reinterpret_cast<gpointer>(&on_body_chunk), data);
        static_cast<Impl*>(data)->refuse(
            message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "request body too large");
    }

    // The server still reads a refused request's body before it answers: nothing of it is
    // kept, the body's deadline still holds, and the connection ends after the answer.
    void refuse(SoupServerMessage* message, unsigned status, const char* text)
    {
        auto* body = soup_server_message_get_request_body(message);
        soup_message_body_set_accumulate(body, FALSE);
        soup_message_body_truncate(body);
        respond_json(message, status, text);
    }

    static void on_request(
        SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
    {
        static_cast<Impl*>(data)->handle(message, path);
    }

    void handle(SoupServerMessage* message, std::string_view path)
    {
        listener->body_arrived(message);
        auto* headers = soup_server_message_get_request_headers(message);
        std::string_view method = soup_server_message_get_method(message);
        if (method == "POST" && path.starts_with("/ipc/"))
            return handle_command(message, headers, path.substr(5));
        if (method == "GET" && path == "/events")
            return handle_events(message);
        if (method == "GET" || method == "HEAD")
            return handle_asset(message, headers, path);
        respond_json(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
    }

    void handle_asset(SoupServerMessage* message, SoupMessageHeaders* headers, std::string_view path)
    {
        auto wanted = accepts_brotli(present(soup_message_headers_get_list(headers, "Accept-Encoding")))
            ? AssetEncoding::Brotli
            : AssetEncoding::Identity;
        auto asset = serve_asset(assets, path, wanted);
        if (!asset)
            return respond(
                message, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", asset.error().message);
        auto* response_headers = soup_server_message_get_response_headers(message);
        if (asset->encoding == AssetEncoding::Brotli)
            soup_message_headers_replace(response_headers, "Content-Encoding", "br");
        soup_message_headers_replace(response_headers, "Vary", "Accept-Encoding");
        soup_message_headers_replace(response_headers, "Cache-Control", "no-cache");
        respond(message, SOUP_STATUS_OK, asset_media_type(asset->key), asset->bytes);
    }

    // The reply of one command call: in the handler when the command answers at once, else
    // later, from any thread; the answer itself is always written on the bridge's context.
    struct PendingReply : std::enable_shared_from_this<PendingReply> {
        std::weak_ptr<Impl> bridge;
        GMainContext* context = nullptr;
        SoupServerMessage* message = nullptr;
        std::mutex mutex;
        bool in_handler = true;
        bool answered = false;
        std::optional<CommandReply> early;

        ~PendingReply()
        {
            // The last owner may be a worker thread; the message is released on the context.
            if (message)
                g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, release_message, message, nullptr);
            g_main_context_unref(context);
        }

        static gboolean release_message(gpointer message)
        {
            g_object_unref(message);
            return G_SOURCE_REMOVE;
        }

        void answer(CommandReply reply)
        {
            {
                std::lock_guard lock(mutex);
                if (answered)
                    return;
                answered = true;
                if (in_handler) {
                    early = std::move(reply);
                    return;
                }
            }
            struct Late {
                std::shared_ptr<PendingReply> pending;
                CommandReply reply;
            };
            g_main_context_invoke_full(
                context, G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    auto* late = static_cast<Late*>(data);
                    auto& pending = late->pending;
                    if (!pending->bridge.expired() && pending->message) {
                        send_reply(pending->message, std::move(late->reply));
                        soup_server_message_unpause(pending->message);
                    }
                    return G_SOURCE_REMOVE;
                },
                new Late{ shared_from_this(), std::move(reply) },
                [](gpointer data) { delete static_cast<Late*>(data); });
        }
    };

    static void send_reply(SoupServerMessage* message, CommandReply reply)
    {
        unsigned status = reply.ok() ? SOUP_STATUS_OK : SOUP_STATUS_BAD_REQUEST;
        if (reply.text)
            return respond_json_text(message, status, std::move(*reply.text));
        respond_json(message, status, reply.value);
    }

    void handle_command(
        SoupServerMessage* message, SoupMessageHeaders* headers, std::string_view encoded_name)
    {
        const BridgeWindow* window = caller(headers);
        if (!window)
            return respond_json(message, SOUP_STATUS_UNAUTHORIZED, "unauthorized");

        std::string name = command_name(encoded_name);
        CommandCall call;
        call.name = name;
        call.window_label = window->label;
        GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        read_call_arguments(std::string_view(data, size), call);
        g_bytes_unref(body);

        const bool plugin = is_plugin_command(name);
        if (plugin && !access_allows(rules, name, window->label, PageOrigin::Local))
            return send_reply(message, CommandReply::failure(not_allowed_text(name)));
        const auto& handler = plugin ? handlers.plugin_command : handlers.program_command;

        auto pending = std::make_shared<PendingReply>();
        pending->bridge = weak_from_this();
        pending->context = g_main_context_ref(context);
        pending->message = ref_message(message);
        call.reply = [pending](CommandReply reply) { pending->answer(std::move(reply)); };
        bool handled = handler && handler(std::move(call));
        std::optional<CommandReply> early;
        {
            std::lock_guard lock(pending->mutex);
            pending->in_handler = false;
            early = std::move(pending->early);
        }
        if (!handled)
            return send_reply(message, CommandReply::failure("Command " + name + " not found"));
        if (early)
            return send_reply(message, std::move(*early));
        soup_server_message_pause(message);
    }

    void handle_events(SoupServerMessage* message)
    {
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        auto* response_headers = soup_server_message_get_response_headers(message);
        soup_message_headers_set_content_type(response_headers, "text/event-stream", nullptr);
        soup_message_headers_set_encoding(response_headers, SOUP_ENCODING_CHUNKED);
        soup_message_headers_replace(response_headers, "Cache-Control", "no-store");
        // The one connection that stays open after its answer.
        soup_message_headers_remove(response_headers, "Connection");
        // Sent chunks are not kept: the stream lives as long as the window.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
        g_signal_connect(message, "finished", G_CALLBACK(on_stream_finished), this);
        streams.push_back(ref_message(message));
        stream_count = streams.size();
        // Without it, a stream whose window has gone would hold its connection until the next event.
        listener->watch_stream(message, [this, message] { end_stream(message); });
    }

    // The peer has gone and the listener has closed the connection: the stream's last chunk
    // fails to go out, and the server drops it.
    void end_stream(SoupServerMessage* message)
    {
        if (!forget_stream(message))
            return;
        soup_message_body_complete(soup_server_message_get_response_body(message));
        soup_server_message_unpause(message);
        g_object_unref(message);
    }

    bool forget_stream(SoupServerMessage* message)
    {
        auto it = std::find(streams.begin(), streams.end(), message);
        if (it == streams.end())
            return false;
        streams.erase(it);
        stream_count = streams.size();
        g_signal_handlers_disconnect_by_data(message, this);
        return true;
    }

    static SoupServerMessage* ref_message(SoupServerMessage* message)
    {
        return static_cast<SoupServerMessage*>(g_object_ref(message));
    }

    static void on_stream_finished(SoupServerMessage* message, gpointer data)
    {
        if (static_cast<Impl*>(data)->forget_stream(message))
            g_object_unref(message);
    }

    // Server-Sent Events (HTML Living Standard, 9.2): one "event:" line, one "data:" line
    // (compact JSON has no line breaks), then a blank line ends the event.
    void deliver(const std::string& frame)
    {
        for (auto* stream : streams) {
            soup_message_body_append(
                soup_server_message_get_response_body(stream), SOUP_MEMORY_COPY, frame.data(), frame.size());
            soup_server_message_unpause(stream);
        }
    }
};

namespace {

struct EventTask {
    std::weak_ptr<Bridge::Impl> bridge;
    std::string frame;
};

} // namespace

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
    mix(std::string_view("\0", 1));
    // One folder spelled with or without a trailing separator is one folder.
    auto folder = data_folder.lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    mix(folder);
    return static_cast<std::uint16_t>(FIRST + hash % COUNT);
}

Result<std::unique_ptr<Bridge>> Bridge::start(const EmbeddedAssetTable& assets, const UiAccessRules& rules,
    BridgeHandlers handlers, std::uint16_t preferred_port, ConnectionLimits limits)
{
    auto impl = std::make_shared<Impl>(assets, rules, std::move(handlers));
    impl->context = g_main_context_ref_thread_default();
    impl->server = soup_server_new(nullptr, nullptr);
    g_signal_connect(impl->server, "request-started", G_CALLBACK(&Impl::on_request_started), nullptr);
    soup_server_add_early_handler(impl->server, nullptr, &Impl::on_request_head, impl.get(), nullptr);
    soup_server_add_handler(impl->server, nullptr, &Impl::on_request, impl.get(), nullptr);

    Result<std::unique_ptr<BridgeListener>> listener = Error{ "no preferred port" };
    if (preferred_port != 0)
        listener = BridgeListener::start(impl->server, preferred_port, limits);
    // Taken by another program: any free port serves; the page then starts with empty storage.
    if (!listener)
        listener = BridgeListener::start(impl->server, 0, limits);
    if (!listener)
        return listener.error();
    impl->listener = std::move(*listener);
    impl->port = impl->listener->port();
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Bridge::~Bridge() = default;

std::uint16_t Bridge::port() const
{
    return m_impl->port;
}

std::string Bridge::origin() const
{
    return m_impl->origin();
}

void Bridge::stop_listening()
{
    // Only the listening socket: the open streams stay, with events not yet written.
    m_impl->listener->stop();
}

Result<void> Bridge::listen_again()
{
    return m_impl->listener->listen_again();
}

Result<std::string> Bridge::add_window(const std::string& label)
{
    auto secret = random_hex(32);
    if (!secret)
        return secret.error();
    std::erase_if(m_impl->windows, [&](const BridgeWindow& window) { return window.label == label; });
    m_impl->windows.push_back({ label, *secret });
    return secret;
}

std::string Bridge::window_url(const std::string& label) const
{
    for (const auto& window : m_impl->windows) {
        if (window.label == label)
            return m_impl->origin() + "/#label=" + label + "&key=" + window.secret;
    }
    return m_impl->origin() + "/";
}

void Bridge::emit(std::string_view name, const Json& payload)
{
    auto* task
        = new EventTask{ m_impl, "event: " + std::string(name) + "\ndata: " + json_text(payload) + "\n\n" };
    // Always through the main context, so events keep the order in which they were emitted.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* task = static_cast<EventTask*>(data);
            if (auto bridge = task->bridge.lock())
                bridge->deliver(task->frame);
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<EventTask*>(data); });
    g_source_attach(source, m_impl->context);
    g_source_unref(source);
}

std::size_t Bridge::event_stream_count() const
{
    return m_impl->stream_count.load();
}

} // namespace velmorin
