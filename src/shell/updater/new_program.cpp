#include "shell/updater/new_program.h"

#include "modules/http/curl_handle.h"
#include "platform/descriptor_limit.h"

#include <cerrno>
#include <csignal>
#include <glib.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmorin {

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{ 200 };

std::string seconds_text(std::chrono::milliseconds span)
{
    auto seconds = (span.count() + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string end_text(int status)
{
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

} // namespace

Result<NewProgram> NewProgram::start(const std::filesystem::path& program_file)
{
    std::string program = program_file.string();
    std::string folder = program_file.parent_path().string();
    char* argv[] = { program.data(), nullptr };
    GPid pid = 0;
    GError* error = nullptr;
    // Our own child, so that its end is seen here; GLib closes every descriptor but the
    // standard ones in it. It starts with the descriptor limit this program was started with,
    // which it takes for its side programs in turn.
    if (!g_spawn_async(
            folder.c_str(), argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
            [](gpointer) {
                ::setsid();
                restore_inherited_descriptor_limit();
            },
            nullptr, &pid, &error)) {
        Error failure{ "start " + program + ": " + error->message };
        g_error_free(error);
        return failure;
    }
    return NewProgram(pid);
}

NewProgram::~NewProgram()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
}

NewProgram::NewProgram(NewProgram&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
{
}

Result<void> NewProgram::wait_until_serving(
    std::uint16_t port, std::chrono::milliseconds deadline, const std::atomic<bool>* stop)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid) {
            m_pid = -1;
            return Error{ "The new version ended before it served (" + end_text(status) + ")." };
        }
        if (ended < 0 && errno != EINTR)
            return Error::from_errno("wait for the new version");
        if (answers_http(port))
            return {};
        if (stop && *stop)
            return Error{ "The update was abandoned." };
        if (std::chrono::steady_clock::now() >= until)
            return Error{ "The new version did not answer within " + seconds_text(deadline) + "." };
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

bool answers_http(std::uint16_t port)
{
    auto curl = new_curl_handle();
    if (!curl)
        return false;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    // A listening socket takes connections before its program reads them: only an answer counts.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return status > 0;
}

} // namespace velmorin
