#include "shell/background_log.h"

#include "modules/files/atomic_file.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

namespace velmorin {

namespace {

// How long the log's end waits for lines still being written.
constexpr std::chrono::milliseconds LAST_WORDS{ 250 };

} // namespace

struct BackgroundLog::Shared {
    int descriptor = STDERR_FILENO;
    std::mutex mutex;
    std::condition_variable written;
    std::deque<std::string> lines;
    std::size_t waiting_bytes = 0;
    // Lines left out since the last one queued.
    std::size_t left_out = 0;
    // A writer thread runs; it ends once nothing is left to write.
    bool writing = false;

    // Under the mutex.
    void queue(std::string text)
    {
        waiting_bytes += text.size();
        lines.push_back(std::move(text));
    }

    // Under the mutex: the count of what was left out, where it was left out.
    void queue_left_out()
    {
        if (left_out > 0)
            queue(std::to_string(std::exchange(left_out, 0))
                + " log lines were left out while standard error took none\n");
    }

    // On the writer's thread.
    void write_out()
    {
        // Not the name of the thread that started it.
        ::pthread_setname_np(::pthread_self(), "log-writer");
        // A reader that went away must not end the program: the line is lost instead.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::unique_lock lock(mutex);
        while (true) {
            if (lines.empty())
                queue_left_out();
            if (lines.empty())
                break;
            std::string text = std::move(lines.front());
            lines.pop_front();
            waiting_bytes -= text.size();
            lock.unlock();
            // A line that cannot be written is lost; nothing can be told of it.
            write_fully(descriptor, text);
            lock.lock();
        }
        writing = false;
        written.notify_all();
    }
};

BackgroundLog::BackgroundLog(int descriptor)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->descriptor = descriptor;
}

BackgroundLog::~BackgroundLog()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->written.wait_for(lock, LAST_WORDS, [&] { return !m_shared->writing; });
}

void BackgroundLog::write(std::string line)
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->waiting_bytes + line.size() > MOST_WAITING_BYTES) {
        ++m_shared->left_out;
    } else {
        m_shared->queue_left_out();
        m_shared->queue(std::move(line) + "\n");
    }
    // Also with the queue full: a writer that could not start before is tried again.
    if (m_shared->writing)
        return;
    try {
        // Detached: it holds what it writes from, and may outlive the log while it waits.
        std::thread([shared = m_shared] { shared->write_out(); }).detach();
        m_shared->writing = true;
    } catch (const std::exception&) {
        // No thread now (none left, or no memory for one): the lines wait for the next write.
    }
}

} // namespace velmorin
