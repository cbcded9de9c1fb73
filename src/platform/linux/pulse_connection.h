#pragma once

// One connection to the sound server (PulseAudio, or PipeWire's pulse service) on a threaded
// main loop of its own. No state is shared between connections, so a server that hangs holds
// up only the connection that waits on it, and only until its deadline.

#include "common/result.h"
#include "platform/linux/pulse_endpoints.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <pulse/pulseaudio.h>

namespace velmorin {

using PulseDeadline = std::chrono::steady_clock::time_point;

class PulseConnection {
public:
    // Connects (never starting a server), or fails when none answers by the deadline. `thread`
    // names the loop's thread, on which every callback of the connection runs.
    static Result<std::unique_ptr<PulseConnection>> open(const char* thread, PulseDeadline deadline);

    // Stops the loop's thread, then closes the connection: no callback runs after it.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the loop's lock: every call on the context or its streams is made under it, and
    // callbacks run with it held by the loop's thread.
    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    pa_context* context() const { return m_context; }

    // Under the lock: waits until `done` holds (true) or the deadline passes (false). Callbacks
    // that change what `done` reads must call wake().
    bool wait(const std::function<bool()>& done, PulseDeadline deadline);
    // From a callback: lets wait() look again.
    void wake();

    // True once the connection has failed or ended after it was made.
    bool lost() const { return m_lost.load(); }

    // The text of the context's last error.
    std::string last_error() const;

private:
    PulseConnection() = default;
    static void on_context_state(pa_context* context, void* user);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_running = false;
    std::atomic<bool> m_lost{ false };
};

// Reads the server's defaults, sources and sinks, by the deadline.
Result<PulseSnapshot> read_snapshot(PulseConnection& connection, PulseDeadline deadline);

} // namespace velmorin
