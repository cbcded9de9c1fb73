/*
 * Holds one sound-server connection on a threaded main loop and reads the server's defaults,
 * sources and sinks through it. open() creates the loop and the context, starts the loop's thread,
 * then connects under Lock and waits until the context is ready or in a final state.
 * on_context_state records a final state in m_lost and calls wake() so that a waiting thread looks
 * again. wait() is the one blocking step: the caller holds the lock, and wait() arms a timer at
 * the deadline and sleeps until its predicate holds or the timer fires. read_snapshot sends three
 * requests whose callbacks fill a SnapshotReplies on the loop's thread and count it down, then
 * waits for that count to reach zero or for the connection to be lost.
 */
#include "platform/linux/pulse_connection.h"

#include <algorithm>
#include <iterator>
#include <pulse/rtclock.h>

namespace velmorin {

namespace {

// Failed and terminated are the states a context does not leave, so a wait that sees either one
// can stop.
bool is_final(pa_context_state_t state)
{
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

} // namespace

PulseConnection::Lock::Lock(PulseConnection& connection)
    : m_loop(connection.m_loop)
{
    pa_threaded_mainloop_lock(m_loop);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseConnection::on_context_state(pa_context* context, void* user)
{
    auto& self = *static_cast<PulseConnection*>(user);
    // Runs on the loop's thread with the lock held; it wakes on every state change, not only final
    // ones, because open() also waits for READY.
    if (is_final(pa_context_get_state(context)))
        self.m_lost = true;
    self.wake();
}

Result<std::unique_ptr<PulseConnection>> PulseConnection::open(const char* thread, PulseDeadline deadline)
{
    // The constructor is private, hence new; on any early return the destructor frees only what
    // was created, and m_running guards the stop.
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->m_loop = pa_threaded_mainloop_new();
    if (!connection->m_loop)
        return Error{ "cannot create the sound server's main loop" };
    pa_threaded_mainloop_set_name(connection->m_loop, thread);
    connection->m_context = pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), "Velmorin");
    if (!connection->m_context)
        return Error{ "cannot create a sound server context" };
    // Registered before the loop starts and before connecting, so no state change is missed.
    pa_context_set_state_callback(connection->m_context, on_context_state, connection.get());
    if (pa_threaded_mainloop_start(connection->m_loop) < 0)
        return Error{ "cannot start the sound server's main loop" };
    connection->m_running = true;

    // Declared after `connection`, so on an early return the lock is released before the
    // destructor stops the loop's thread.
    Lock lock(*connection);
    pa_context* context = connection->m_context;
    // With PA_CONTEXT_NOAUTOSPAWN no server is started; the null server means the default one.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error{ "no sound server: " + connection->last_error() };
    bool settled = connection->wait(
        [&] {
            auto state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || is_final(state);
        },
        deadline);
    if (!settled)
        return Error{ "the sound server did not answer in time" };
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
        return Error{ "no sound server: " + connection->last_error() };
    // Callbacks need the lock this thread holds, so none can run between the READY check and this
    // reset; lost() then reports only what happens after open() returns.
    connection->m_lost = false;
    return connection;
}

PulseConnection::~PulseConnection()
{
    // Stopping first means the loop's thread runs no callback during teardown; the state callback
    // is cleared before disconnecting, since disconnecting changes the state.
    if (m_running)
        pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

void PulseConnection::wake()
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

std::string PulseConnection::last_error() const
{
    return pa_strerror(pa_context_errno(m_context));
}

bool PulseConnection::wait(const std::function<bool()>& done, PulseDeadline deadline)
{
    auto now = std::chrono::steady_clock::now();
    if (done())
        return true;
    if (now >= deadline)
        return false;
    struct Timer {
        PulseConnection* connection;
        bool expired = false;
    } timer{ this };
    // For example, a deadline 2 s after `now` gives 2,000,000 µs, which is added to the loop's
    // monotonic clock.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    // `timer` lives on this stack frame; the event is freed under the lock before return, so the
    // callback cannot touch it afterwards.
    pa_time_event* event = pa_context_rttime_new(
        m_context, pa_rtclock_now() + static_cast<pa_usec_t>(left),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
            auto& timer = *static_cast<Timer*>(user);
            timer.expired = true;
            timer.connection->wake();
        },
        &timer);
    if (!event)
        return false;
    while (!done() && !timer.expired)
        pa_threaded_mainloop_wait(m_loop);
    pa_threaded_mainloop_get_api(m_loop)->time_free(event);
    // Checked again so that a result arriving together with the timer still counts as done.
    return done();
}

namespace {

// The replies of one snapshot's three requests, filled on the loop's thread.
struct SnapshotReplies {
    PulseConnection* connection = nullptr;
    PulseSnapshot snapshot;
    // One for each request that read_snapshot sends.
    int pending = 3;
    bool failed = false;

    // Called exactly once per request; a single failed reply marks the whole snapshot failed.
    void finish(bool ok)
    {
        failed = failed || !ok;
        --pending;
        connection->wake();
    }
};

std::optional<std::string> text_of(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

template <typename Info> PulseEndpoint endpoint_of(const Info& info)
{
    // pa_source_info and pa_sink_info share these field names; a null name becomes an empty string
    // and a null description becomes an empty optional.
    return PulseEndpoint{
        .index = info.index,
        .name = info.name ? info.name : "",
        .description = text_of(info.description),
        .is_monitor = false,
        .channels = info.sample_spec.channels,
        .rate = info.sample_spec.rate,
    };
}

void on_server_info(pa_context*, const pa_server_info* info, void* user)
{
    auto& replies = *static_cast<SnapshotReplies*>(user);
    if (info) {
        replies.snapshot.default_source = info->default_source_name ? info->default_source_name : "";
        replies.snapshot.default_sink = info->default_sink_name ? info->default_sink_name : "";
    }
    replies.finish(info != nullptr);
}

void on_source(pa_context*, const pa_source_info* info, int end, void* user)
{
    auto& replies = *static_cast<SnapshotReplies*>(user);
    // A positive end marks the list's normal end and a negative one an error; info is read only
    // when end is 0.
    if (end)
        return replies.finish(end > 0);
    PulseEndpoint source = endpoint_of(*info);
    // monitor_of_sink holds the index of the sink being monitored, or PA_INVALID_INDEX for a plain
    // source.
    source.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    replies.snapshot.sources.push_back(std::move(source));
}

void on_sink(pa_context*, const pa_sink_info* info, int end, void* user)
{
    auto& replies = *static_cast<SnapshotReplies*>(user);
    if (end)
        return replies.finish(end > 0);
    replies.snapshot.sinks.push_back(endpoint_of(*info));
}

} // namespace

Result<PulseSnapshot> read_snapshot(PulseConnection& connection, PulseDeadline deadline)
{
    SnapshotReplies replies;
    replies.connection = &connection;
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context();
    // Sent under the lock, so no reply is handled until wait() releases it.
    pa_operation* operations[] = {
        pa_context_get_server_info(context, on_server_info, &replies),
        pa_context_get_source_info_list(context, on_source, &replies),
        pa_context_get_sink_info_list(context, on_sink, &replies),
    };
    // A null operation means that request was never sent; the others may still be running and are
    // cancelled below.
    bool sent = std::all_of(std::begin(operations), std::end(operations), [](pa_operation* o) { return o; });
    bool answered
        = sent && connection.wait([&] { return replies.pending == 0 || connection.lost(); }, deadline);
    // A request still running is cancelled under the lock, so no late reply reaches `replies`.
    for (pa_operation* operation : operations) {
        if (!operation)
            continue;
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!sent)
        return Error{ "the sound server refused the request: " + connection.last_error() };
    if (!answered)
        return Error{ "the sound server did not answer in time" };
    if (replies.pending > 0 || replies.failed)
        return Error{ "the sound server did not list its devices: " + connection.last_error() };
    return std::move(replies.snapshot);
}

} // namespace velmorin
