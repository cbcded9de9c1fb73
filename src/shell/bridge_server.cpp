#include "shell/bridge_server.h"

#include "shell/background_log.h"
#include "shell/throttled_log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <microhttpd.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velmorin {

namespace {

std::string json_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string_view> header(MHD_Connection* connection, const char* name)
{
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (!value)
        return std::nullopt;
    return value;
}

// Every value of a header that may come in several lines, joined as one list.
std::optional<std::string> header_list(MHD_Connection* connection, const char* name)
{
    struct Gathered {
        const char* name;
        std::optional<std::string> list;
    } gathered{ name, std::nullopt };
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* data, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            auto* into = static_cast<Gathered*>(data);
            if (value && strcasecmp(key, into->name) == 0)
                into->list = into->list ? *into->list + ", " + value : std::string(value);
            return MHD_YES;
        },
        &gathered);
    return gathered.list;
}

// Every answer but an event stream's ends its connection.
MHD_Result send(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* type)
{
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Response* owned_text_response(std::string text)
{
    auto* owned = new std::string(std::move(text));
    auto* response = MHD_create_response_from_buffer_with_free_callback_cls(
        owned->size(), owned->data(), [](void* data) { delete static_cast<std::string*>(data); }, owned);
    if (!response)
        delete owned;
    return response;
}

MHD_Result send_json(MHD_Connection* connection, unsigned status, const Json& value)
{
    return send(connection, status, owned_text_response(json_text(value)), "application/json");
}

// The path as it came, escapes and all: a command's name is decoded by its own rules.
size_t keep_escapes(void*, MHD_Connection*, char* text)
{
    return std::strlen(text);
}

// The command replies that the server holds until their clients have read them, oldest first.
class ReplyLedger {
public:
    explicit ReplyLedger(std::size_t most)
        : m_most(most)
    {
    }

    // Counts a reply of `bytes` for connection `id`; gives the connections whose older replies
    // must go to bring the total within the bound.
    std::vector<std::uint64_t> add(std::uint64_t serial, std::uint64_t id, std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_held.push_back({ serial, id, bytes, false });
        m_total += bytes;
        std::vector<std::uint64_t> dropped;
        for (auto& held : m_held) {
            if (m_total <= m_most || held.serial == serial)
                break;
            if (held.dropped)
                continue;
            held.dropped = true;
            m_total -= held.bytes;
            dropped.push_back(held.id);
        }
        return dropped;
    }

    // Its reply is freed: read, or its connection ended.
    void remove(std::uint64_t serial)
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(
            m_held.begin(), m_held.end(), [&](const Held& held) { return held.serial == serial; });
        if (it == m_held.end())
            return;
        if (!it->dropped)
            m_total -= it->bytes;
        m_held.erase(it);
    }

private:
    struct Held {
        std::uint64_t serial;
        std::uint64_t id;
        std::size_t bytes;
        bool dropped;
    };
    const std::size_t m_most;
    std::mutex m_mutex;
    std::deque<Held> m_held;
    std::size_t m_total = 0;
};

// A reply's bytes, counted in the ledger for as long as the server holds them.
struct CountedReply {
    std::shared_ptr<ReplyLedger> ledger;
    std::uint64_t serial = 0;
    std::variant<std::string, JsonText> payload;

    ~CountedReply() { ledger->remove(serial); }
};

BridgeConnections::AfterHead after_head(const RequestVerdict& verdict)
{
    using AfterHead = BridgeConnections::AfterHead;
    switch (verdict.kind) {
    case RequestVerdict::Kind::Refuse:
    case RequestVerdict::Kind::Asset:
        return AfterHead::Answer;
    case RequestVerdict::Kind::Command:
        return verdict.body_follows ? AfterHead::Body : AfterHead::Program;
    case RequestVerdict::Kind::Events:
        break;
    }
    return AfterHead::Program;
}

} // namespace

struct BridgeServer::Impl : BridgeConnections::Server, std::enable_shared_from_this<BridgeServer::Impl> {
    // A command whose connection waits, suspended, for the program's reply.
    struct PendingCommand {
        MHD_Connection* connection = nullptr;
        // Until the server has ended the request.
        bool alive = true;
        bool suspended = false;
        std::optional<CommandReply> reply;
    };

    struct EventStream {
        Impl* server = nullptr;
        MHD_Connection* connection = nullptr;
        std::uint64_t id = 0;
        std::string window;
        std::deque<std::string> frames;
        std::size_t queued = 0;
        // Of the first frame, already written.
        std::size_t offset = 0;
        // Waits, suspended, for a frame.
        bool suspended = false;
        bool ending = false;
        bool finished = false;
    };

    // What a request in progress keeps between the server's calls.
    struct Request {
        std::uint64_t id = 0;
        std::string command;
        std::string window;
        std::string body;
        std::shared_ptr<PendingCommand> pending;
        std::shared_ptr<EventStream> stream;
    };

    // What the server keeps of a connection from its start to its end.
    struct Connection {
        // The keeper's id for it; 0 when the keeper does not know it.
        std::uint64_t id = 0;
        // Until the server reports the request completed.
        Request* request = nullptr;
    };

    BridgeServerSetup setup;
    std::string origin;
    BridgeConnections& connections;
    MHD_Daemon* daemon = nullptr;
    // The most connections the server is given at once (see start). Its thread's.
    unsigned most = 0;
    // Connections it has reported started and not yet closed: its own count, which its
    // limit is checked against. Its thread's.
    std::unordered_map<MHD_Connection*, std::unique_ptr<Connection>> live;
    // The thread that runs it, as the system numbers threads; 0 until it has run.
    std::atomic<pid_t> serving_thread{ 0 };
    // Touched on the server's thread only; kept until the server has stopped.
    DecompressedAssets decompressed;
    // Replies are freed by the server, also as it stops; the ledger outlives them.
    std::shared_ptr<ReplyLedger> ledger;
    std::uint64_t next_reply = 1;
    // Never written from the server's thread: a blocked standard error would stop it.
    BackgroundLog log;
    ThrottledLog refusals{ log };

    mutable std::mutex mutex;
    bool stopping = false;
    std::vector<std::shared_ptr<PendingCommand>> waiting;
    // Oldest first.
    std::vector<std::shared_ptr<EventStream>> streams;
    std::atomic<std::size_t> stream_total{ 0 };

    Impl(BridgeServerSetup setup, BridgeConnections& connections)
        : setup(std::move(setup))
        , origin("http://" + this->setup.host)
        , connections(connections)
        , ledger(std::make_shared<ReplyLedger>(connections.limits().max_unread_reply_bytes))
    {
    }

    ~Impl() { g_main_context_unref(setup.context); }

    // Once the keeper's thread has ended: every suspended connection is resumed, to end, before
    // the server may stop.
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            for (auto& pending : waiting) {
                if (pending->suspended) {
                    pending->suspended = false;
                    MHD_resume_connection(pending->connection);
                }
            }
            for (auto& stream : streams) {
                if (stream->suspended) {
                    stream->suspended = false;
                    MHD_resume_connection(stream->connection);
                }
            }
        }
        if (daemon)
            MHD_stop_daemon(daemon);
        daemon = nullptr;
    }

    // libmicrohttpd 0.9.75 given a connection past its limit drops it and keeps a lock for ever:
    // none is given while the server holds as many as it may.
    Taken take(int socket, const sockaddr* peer, socklen_t peer_size) override
    {
        if (live.size() >= most)
            return Taken::Full;
        return MHD_add_connection(daemon, socket, peer, peer_size) == MHD_YES ? Taken::Yes : Taken::Closed;
    }

    void serve() override { MHD_run(daemon); }

    int ready_descriptor() const override
    {
        const auto* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
        return info ? info->epoll_fd : -1;
    }

    std::optional<std::chrono::milliseconds> serve_within() override
    {
        MHD_UNSIGNED_LONG_LONG timeout = 0;
        if (MHD_get_timeout(daemon, &timeout) != MHD_YES)
            return std::nullopt;
        return std::chrono::milliseconds(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, 60'000));
    }

    static Connection* connection_state(MHD_Connection* connection)
    {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    static std::uint64_t connection_id(MHD_Connection* connection)
    {
        const auto* state = connection_state(connection);
        return state ? state->id : 0;
    }

    // Any thread: the keeper serves the resumed connection on its next turn.
    void resume(MHD_Connection* connection)
    {
        MHD_resume_connection(connection);
        connections.wake();
    }

    static MHD_Result on_request(void* data, MHD_Connection* connection, const char* url, const char* method,
        const char*, const char* upload, size_t* upload_size, void** request_data)
    {
        auto* self = static_cast<Impl*>(data);
        auto* request = static_cast<Request*>(*request_data);
        if (!request)
            return self->on_head(connection, url, method, request_data);
        return self->on_command(connection, *request, upload, upload_size);
    }

    MHD_Result on_head(
        MHD_Connection* connection, std::string_view path, std::string_view method, void** request_data)
    {
        std::uint64_t id = connection_id(connection);
        RequestHead head{ method, path, header(connection, MHD_HTTP_HEADER_HOST),
            header(connection, MHD_HTTP_HEADER_ORIGIN), header(connection, MHD_HTTP_HEADER_AUTHORIZATION),
            header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH),
            header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING) };
        auto verdict = judge_request(head, setup.windows, setup.host, origin);
        connections.request_head(id, after_head(verdict));
        switch (verdict.kind) {
        case RequestVerdict::Kind::Refuse:
            if (verdict.status == MHD_HTTP_FORBIDDEN)
                refusals.write("bridge: refused a request with a foreign Host or Origin");
            // Answered before any of its body is read; the server then ends the connection.
            return send_json(connection, verdict.status, verdict.text);
        case RequestVerdict::Kind::Asset:
            return send_asset(connection, path);
        case RequestVerdict::Kind::Events:
            return open_stream(connection, id, *verdict.window, request_data);
        case RequestVerdict::Kind::Command:
            keep(connection, request_data,
                new Request{ id, std::move(verdict.command), verdict.window->label, {}, {}, {} });
            return MHD_YES;
        }
        return MHD_NO;
    }

    MHD_Result send_asset(MHD_Connection* connection, std::string_view path)
    {
        auto accepted = header_list(connection, MHD_HTTP_HEADER_ACCEPT_ENCODING);
        auto wanted = accepts_brotli(accepted) ? AssetEncoding::Brotli : AssetEncoding::Identity;
        auto asset = serve_asset(setup.assets, path, wanted, decompressed);
        if (!asset)
            return send(connection, MHD_HTTP_NOT_FOUND, owned_text_response(asset.error().message),
                "text/plain; charset=utf-8");
        // The bytes outlive the server: the table's, or the copies kept below.
        auto* response = MHD_create_response_from_buffer(
            asset->bytes.size(), const_cast<char*>(asset->bytes.data()), MHD_RESPMEM_PERSISTENT);
        if (!response)
            return MHD_NO;
        if (asset->encoding == AssetEncoding::Brotli)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "br");
        MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
        std::string type(asset_media_type(asset->key));
        return send(connection, MHD_HTTP_OK, response, type.c_str());
    }

    MHD_Result on_command(
        MHD_Connection* connection, Request& request, const char* upload, size_t* upload_size)
    {
        if (*upload_size > 0) {
            // Over the cap, whatever the framing said: the connection ends here, unanswered.
            if (request.body.size() + *upload_size > MAX_REQUEST_BODY)
                return MHD_NO;
            request.body.append(upload, *upload_size);
            *upload_size = 0;
            return MHD_YES;
        }
        if (!request.pending)
            return dispatch(connection, request);
        // Resumed: with the reply, or to end as the server stops.
        std::optional<CommandReply> reply;
        {
            std::lock_guard lock(mutex);
            reply = std::move(request.pending->reply);
            request.pending->reply.reset();
        }
        if (!reply)
            return MHD_NO;
        return send_reply(connection, request.id, std::move(*reply));
    }

    // A long history is megabytes: its blocks go out as they are, counted until they are read.
    MHD_Result send_reply(MHD_Connection* connection, std::uint64_t id, CommandReply reply)
    {
        unsigned status = reply.ok() ? MHD_HTTP_OK : MHD_HTTP_BAD_REQUEST;
        auto* owned = new CountedReply{ ledger, next_reply++, {} };
        std::vector<MHD_IoVec> pieces;
        std::size_t bytes = 0;
        auto take = [&](const std::string& block) {
            if (!block.empty())
                pieces.push_back({ block.data(), block.size() });
            bytes += block.size();
        };
        if (reply.text) {
            for (const auto& block : owned->payload.emplace<JsonText>(std::move(*reply.text)).blocks)
                take(block);
        } else {
            take(owned->payload.emplace<std::string>(json_text(reply.value)));
        }
        for (std::uint64_t dropped : ledger->add(owned->serial, id, bytes))
            connections.close_now(dropped);
        connections.command_reply(id);
        auto* response = MHD_create_response_from_iovec(
            pieces.data(), static_cast<unsigned>(pieces.size()),
            [](void* data) { delete static_cast<CountedReply*>(data); }, owned);
        if (!response)
            delete owned;
        return send(connection, status, response, "application/json");
    }

    struct CommandTask {
        std::weak_ptr<Impl> server;
        std::shared_ptr<PendingCommand> pending;
        CommandCall call;
        bool plugin = false;
    };

    MHD_Result dispatch(MHD_Connection* connection, Request& request)
    {
        connections.request_body_done(request.id);
        CommandCall call;
        call.name = request.command;
        call.window_label = request.window;
        read_call_arguments(request.body, call);
        request.body = std::string();
        const bool plugin = is_plugin_command(call.name);
        if (plugin && !access_allows(setup.rules, call.name, call.window_label, PageOrigin::Local))
            return send_reply(connection, request.id, CommandReply::failure(not_allowed_text(call.name)));

        auto pending = std::make_shared<PendingCommand>();
        pending->connection = connection;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return MHD_NO;
            pending->suspended = true;
            MHD_suspend_connection(connection);
            waiting.push_back(pending);
        }
        request.pending = pending;
        // An idle source, never g_main_context_invoke: that would run the command on this thread
        // while nobody owns the context, as before the main loop starts.
        auto* task = new CommandTask{ weak_from_this(), pending, std::move(call), plugin };
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                run_command(*static_cast<CommandTask*>(data));
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<CommandTask*>(data); });
        g_source_attach(source, setup.context);
        g_source_unref(source);
        return MHD_YES;
    }

    // On the main context.
    static void run_command(CommandTask& task)
    {
        auto server = task.server.lock();
        if (!server)
            return;
        const auto& handler
            = task.plugin ? server->setup.handlers.plugin_command : server->setup.handlers.program_command;
        std::string name = task.call.name;
        task.call.reply = [weak = task.server, pending = task.pending](
                              CommandReply reply) { answer(weak, *pending, std::move(reply)); };
        bool handled = handler && handler(std::move(task.call));
        if (!handled)
            answer(task.server, *task.pending, CommandReply::failure("Command " + name + " not found"));
    }

    // Any thread; only the first reply counts.
    static void answer(const std::weak_ptr<Impl>& weak, PendingCommand& pending, CommandReply reply)
    {
        auto server = weak.lock();
        if (!server)
            return;
        std::lock_guard lock(server->mutex);
        if (!pending.alive || !pending.suspended || server->stopping)
            return;
        pending.reply = std::move(reply);
        pending.suspended = false;
        server->resume(pending.connection);
        std::erase_if(server->waiting, [&](const auto& waiting) { return waiting.get() == &pending; });
    }

    MHD_Result open_stream(
        MHD_Connection* connection, std::uint64_t id, const BridgeWindow& window, void** request_data)
    {
        auto stream = std::make_shared<EventStream>();
        stream->server = this;
        stream->connection = connection;
        stream->id = id;
        stream->window = window.label;
        auto* held = new std::shared_ptr<EventStream>(stream);
        auto* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &read_stream, held,
            [](void* data) { delete static_cast<std::shared_ptr<EventStream>*>(data); });
        if (!response) {
            delete held;
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                MHD_destroy_response(response);
                return MHD_NO;
            }
            streams.push_back(stream);
            stream_total = streams.size();
            std::size_t open = 0;
            for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
                auto& other = **it;
                if (other.window == window.label && !other.ending && ++open > MAX_STREAMS_PER_WINDOW)
                    end_stream(other);
            }
        }
        // Its queue's bound ends a stream whose peer does not read; time does not.
        keep(connection, request_data, new Request{ id, {}, window.label, {}, {}, stream });
        connections.watch_stream(id, [weak = weak_from_this(), stream] {
            if (auto server = weak.lock()) {
                std::lock_guard lock(server->mutex);
                server->end_stream(*stream);
            }
        });
        MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }

    // Under the mutex.
    void end_stream(EventStream& stream)
    {
        if (stream.finished || stream.ending)
            return;
        stream.ending = true;
        stream.frames.clear();
        stream.queued = 0;
        // Also when the server is stuck writing to a peer that does not read.
        connections.close_now(stream.id);
        if (stream.suspended) {
            stream.suspended = false;
            resume(stream.connection);
        }
    }

    static ssize_t read_stream(void* data, std::uint64_t, char* into, size_t room)
    {
        auto& stream = **static_cast<std::shared_ptr<EventStream>*>(data);
        auto& server = *stream.server;
        std::lock_guard lock(server.mutex);
        if (stream.ending || server.stopping)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (stream.frames.empty()) {
            stream.suspended = true;
            MHD_suspend_connection(stream.connection);
            return 0;
        }
        std::size_t filled = 0;
        while (filled < room && !stream.frames.empty()) {
            const auto& frame = stream.frames.front();
            std::size_t take = std::min(room - filled, frame.size() - stream.offset);
            std::memcpy(into + filled, frame.data() + stream.offset, take);
            filled += take;
            stream.offset += take;
            stream.queued -= take;
            if (stream.offset == frame.size()) {
                stream.frames.pop_front();
                stream.offset = 0;
            }
        }
        return static_cast<ssize_t>(filled);
    }

    void deliver(std::string frame)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        for (auto& stream : streams) {
            if (stream->ending || stream->finished)
                continue;
            if (stream->queued + frame.size() > MAX_QUEUED_EVENT_BYTES) {
                end_stream(*stream);
                continue;
            }
            stream->frames.push_back(frame);
            stream->queued += frame.size();
            if (stream->suspended) {
                stream->suspended = false;
                resume(stream->connection);
            }
        }
    }

    // The request's record, until the server reports it completed or its connection closed.
    static void keep(MHD_Connection* connection, void** request_data, Request* request)
    {
        *request_data = request;
        if (auto* state = connection_state(connection))
            state->request = request;
    }

    void finish(Request* request)
    {
        {
            std::lock_guard lock(mutex);
            if (request->pending) {
                request->pending->alive = false;
                std::erase(waiting, request->pending);
            }
            if (request->stream) {
                request->stream->finished = true;
                std::erase(streams, request->stream);
                stream_total = streams.size();
            }
        }
        delete request;
    }

    static void on_completed(
        void* data, MHD_Connection* connection, void** request_data, MHD_RequestTerminationCode)
    {
        auto* request = static_cast<Request*>(*request_data);
        if (!request)
            return;
        if (auto* state = connection_state(connection))
            state->request = nullptr;
        static_cast<Impl*>(data)->finish(request);
        *request_data = nullptr;
    }

    static void on_connection(
        void* data, MHD_Connection* connection, void** socket_data, MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<Impl*>(data);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            // Asked of the system once per thread, not at every connection.
            static thread_local const pid_t this_thread = ::gettid();
            self->serving_thread.store(this_thread, std::memory_order_relaxed);
            const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            auto state = std::make_unique<Connection>();
            state->id = info ? self->connections.started(info->connect_fd) : 0;
            *socket_data = state.get();
            self->live[connection] = std::move(state);
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto it = self->live.find(connection);
            if (it == self->live.end())
                return;
            // libmicrohttpd 0.9.75 closes a connection it cannot watch again after a resume
            // without reporting its request completed.
            if (it->second->request)
                self->finish(it->second->request);
            self->connections.closed(it->second->id);
            *socket_data = nullptr;
            self->live.erase(it);
        }
    }
};

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(
    BridgeServerSetup setup, BridgeConnections& connections)
{
    auto impl = std::make_shared<Impl>(std::move(setup), connections);
    const auto& limits = connections.limits();
    // The keeper holds at most twice max_connections, those it has shut down and the server has
    // yet to end included, and hands over none past that; the margin of 8 keeps the server's own
    // limit, which libmicrohttpd cannot be given more than, from ever being the one that bites.
    impl->most = static_cast<unsigned>(2 * limits.max_connections + 8);
    // No thread of its own: the keeper runs it, so that a hand-over is taken in at once. No idle
    // timeout either: its clock would judge clients by time the thread stood still, before the
    // keeper could tell (libmicrohttpd looks at idle time before it reads). The keeper's
    // deadlines bound every stage of a connection instead.
    impl->daemon = MHD_start_daemon(MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0,
        nullptr, nullptr, &Impl::on_request, impl.get(), MHD_OPTION_CONNECTION_LIMIT, impl->most,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(32 * 1024), MHD_OPTION_NOTIFY_COMPLETED,
        &Impl::on_completed, impl.get(), MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, impl.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr, MHD_OPTION_END);
    if (!impl->daemon)
        return Error{ "bridge: the HTTP server did not start" };
    if (auto running = connections.run(*impl); !running) {
        impl->stop();
        return running.error();
    }
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

BridgeServer::BridgeServer(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

BridgeServer::~BridgeServer()
{
    m_impl->stop();
}

void BridgeServer::deliver(std::string frame)
{
    m_impl->deliver(std::move(frame));
}

std::size_t BridgeServer::stream_count() const
{
    return m_impl->stream_total.load();
}

pid_t BridgeServer::serving_thread() const
{
    return m_impl->serving_thread.load(std::memory_order_relaxed);
}

} // namespace velmorin
