#pragma once

#include "common/result.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmorin {

// Queues a task on the default GLib main context; it runs when that context's loop next
// dispatches (never on the calling thread).
void post_to_main_loop(std::function<void()> task);

// A task handed to `main_thread`, the thread that runs the default GLib main loop: run directly
// when started there, else queued on the loop, so the caller may do other work before it waits
// for the result. The task owns what it uses.
template <typename T> class MainThreadCall {
public:
    MainThreadCall(std::thread::id main_thread, std::function<Result<T>()> task)
        : m_state(std::make_shared<State>())
    {
        if (std::this_thread::get_id() == main_thread) {
            m_state->result.emplace(task());
            return;
        }
        post_to_main_loop([state = m_state, task = std::move(task)] {
            {
                std::lock_guard lock(state->mutex);
                if (state->abandoned)
                    return;
                state->started = true;
            }
            auto result = task();
            std::lock_guard lock(state->mutex);
            state->result.emplace(std::move(result));
            state->finished.notify_all();
        });
    }
    // A call nobody waits for is dropped if it has not started yet.
    ~MainThreadCall()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->abandoned = true;
    }
    MainThreadCall(MainThreadCall&&) noexcept = default;
    MainThreadCall& operator=(MainThreadCall&&) noexcept = default;

    // The task's result, waited for up to `deadline`. A task that has not started by then is
    // dropped and the call fails, so a loop that does not run (or is stuck) costs the caller
    // only the deadline. Once only.
    Result<T> wait(std::chrono::milliseconds deadline)
    {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->finished.wait_for(lock, deadline, [&] { return m_state->result.has_value(); })) {
            m_state->abandoned = true;
            return Error{ m_state->started ? "the main loop is still busy with the request"
                                           : "the main loop did not take the request in time" };
        }
        return std::move(*m_state->result);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool started = false;
        bool abandoned = false;
        std::optional<Result<T>> result;
    };
    std::shared_ptr<State> m_state;
};

// Runs `task` on `main_thread` and gives its result, waiting for it up to `deadline`.
template <typename T>
Result<T> call_on_main_thread(
    std::thread::id main_thread, std::function<Result<T>()> task, std::chrono::milliseconds deadline)
{
    return MainThreadCall<T>(main_thread, std::move(task)).wait(deadline);
}

} // namespace velmorin
