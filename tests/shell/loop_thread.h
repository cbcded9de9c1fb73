/*
 * Runs a GLib main loop on a dedicated thread and lets tests execute code on it synchronously. The
 * constructor returns only once the loop's thread has run its first callback. run() posts a task
 * to the loop's context and blocks for its result. The destructor quits the loop through run(),
 * then joins the thread before dropping both references.
 */
#pragma once

#include <functional>
#include <future>
#include <glib.h>
#include <thread>

namespace velmorin::test_support {

// A GLib main loop on a thread of its own, standing in for the program's main thread.
class LoopThread {
public:
    LoopThread()
        : m_context(g_main_context_new())
        , m_loop(g_main_loop_new(m_context, FALSE))
    {
        std::promise<void> running;
        m_thread = std::thread([this, &running] {
            // Makes this context the thread's default, so sources the thread creates without
            // naming a context attach here.
            g_main_context_push_thread_default(m_context);
            g_main_context_invoke(
                m_context,
                [](gpointer data) -> gboolean {
                    static_cast<std::promise<void>*>(data)->set_value();
                    return G_SOURCE_REMOVE;
                },
                &running);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
        // Blocks until the invoked callback has fulfilled running, which lives on this stack frame
        // until then.
        running.get_future().wait();
    }

    ~LoopThread()
    {
        // Quitting goes through run, so the quit happens on the loop's own thread and any earlier
        // tasks have finished.
        run([this] { g_main_loop_quit(m_loop); });
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    // Runs `task` on the loop's thread and waits for it.
    template <typename Task> auto run(Task task) -> decltype(task())
    {
        // packaged can live on this stack frame because result.get() does not return until the
        // task has run. get() also rethrows anything the task threw.
        std::packaged_task<decltype(task())()> packaged(std::move(task));
        auto result = packaged.get_future();
        g_main_context_invoke(
            m_context,
            [](gpointer data) -> gboolean {
                (*static_cast<decltype(packaged)*>(data))();
                return G_SOURCE_REMOVE;
            },
            &packaged);
        return result.get();
    }

    GMainContext* context() const { return m_context; }

private:
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread;
};

} // namespace velmorin::test_support
