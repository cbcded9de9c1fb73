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

// Runs `task` on `main_thread`, the thread that runs the default GLib main loop, and gives its
// result: directly when called there, else queued on the loop and waited for up to `deadline`.
// A task that has not started by then is dropped and the call fails, so a loop that does not
// run (or is stuck) costs the caller only the deadline. The task owns what it uses.
template <typename T>
Result<T> call_on_main_thread(
    std::thread::id main_thread, std::function<Result<T>()> task, std::chrono::milliseconds deadline)
{
    if (std::this_thread::get_id() == main_thread)
        return task();
    struct Call {
        std::mutex mutex;
        std::condition_variable finished;
        bool started = false;
        bool abandoned = false;
        std::optional<Result<T>> result;
    };
    auto call = std::make_shared<Call>();
    post_to_main_loop([call, task = std::move(task)] {
        {
            std::lock_guard lock(call->mutex);
            if (call->abandoned)
                return;
            call->started = true;
        }
        auto result = task();
        std::lock_guard lock(call->mutex);
        call->result.emplace(std::move(result));
        call->finished.notify_all();
    });
    std::unique_lock lock(call->mutex);
    if (!call->finished.wait_for(lock, deadline, [&] { return call->result.has_value(); })) {
        call->abandoned = true;
        return Error{ call->started ? "the main loop is still busy with the request"
                                    : "the main loop did not take the request in time" };
    }
    return std::move(*call->result);
}

} // namespace velmorin
