#include "shell/updater/new_program.h"

#include "platform/descriptor_limit.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmorin {

namespace {

// Where the new program finds its end of the hand-over socket.
constexpr int REPORT_TARGET_FD = 3;
// How often the wait looks at the new program's end and at `stop` while the socket is quiet.
constexpr std::chrono::milliseconds POLL_INTERVAL{ 200 };
// The port and a line end; anything longer is not a report.
constexpr std::size_t REPORT_LIMIT = 16;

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

void close_quietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The line the new program wrote: the port it serves on.
Result<void> check_report(std::string_view line, std::uint16_t port)
{
    unsigned reported = 0;
    auto [end, failed] = std::from_chars(line.data(), line.data() + line.size(), reported);
    if (failed != std::errc() || end != line.data() + line.size() || line.empty())
        return Error{ "The new version reported something other than the port it serves on." };
    if (reported != port)
        return Error{ "The new version serves on port " + std::to_string(reported) + ", not on "
            + std::to_string(port) + "." };
    return {};
}

} // namespace

Result<NewProgram> NewProgram::start(const std::filesystem::path& program_file)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return Error::from_errno("create the hand-over socket");
    std::string program = program_file.string();
    std::string folder = program_file.parent_path().string();
    char* argv[] = { program.data(), nullptr };
    char** environment = g_environ_setenv(
        g_get_environ(), HAND_OVER_FD_VARIABLE, std::to_string(REPORT_TARGET_FD).c_str(), TRUE);
    const int source_fds[] = { ends[1] };
    const int target_fds[] = { REPORT_TARGET_FD };
    GPid pid = 0;
    GError* error = nullptr;
    // Our own child, so that its end is seen here; GLib closes every descriptor but the
    // standard ones and the socket's end in it. It starts with the descriptor limit this
    // program was started with, which it takes for its side programs in turn.
    const bool started = g_spawn_async_with_pipes_and_fds(
        folder.c_str(), argv, environment, G_SPAWN_DO_NOT_REAP_CHILD,
        [](gpointer) {
            ::setsid();
            restore_inherited_descriptor_limit();
        },
        nullptr, -1, -1, -1, source_fds, target_fds, 1, &pid, nullptr, nullptr, nullptr, &error);
    g_strfreev(environment);
    ::close(ends[1]);
    if (!started) {
        ::close(ends[0]);
        Error failure{ "start " + program + ": " + error->message };
        g_error_free(error);
        return failure;
    }
    return NewProgram(pid, ends[0]);
}

NewProgram::~NewProgram()
{
    close_quietly(m_report_fd);
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
}

NewProgram::NewProgram(NewProgram&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_report_fd(std::exchange(other.m_report_fd, -1))
{
}

Result<void> NewProgram::wait_until_serving(
    std::uint16_t port, std::chrono::milliseconds deadline, const std::atomic<bool>* stop)
{
    using std::chrono::steady_clock;
    const auto until = steady_clock::now() + deadline;
    std::string report;
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid) {
            m_pid = -1;
            return Error{ "The new version ended before it served (" + end_text(status) + ")." };
        }
        if (ended < 0 && errno != EINTR)
            return Error::from_errno("wait for the new version");
        if (stop && *stop)
            return Error{ "The update was abandoned." };
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return Error{ "The new version did not answer within " + seconds_text(deadline) + "." };
        const auto wait = std::min<steady_clock::duration>(left, POLL_INTERVAL);
        if (m_report_fd < 0) {
            // The socket closed without a report: the program is ending, which the next round sees.
            std::this_thread::sleep_for(wait);
            continue;
        }
        pollfd watched{ m_report_fd, POLLIN, 0 };
        const int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (::poll(&watched, 1, timeout) <= 0)
            continue;
        char buffer[REPORT_LIMIT];
        ssize_t got = ::read(m_report_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close_quietly(m_report_fd);
            continue;
        }
        report.append(buffer, static_cast<std::size_t>(got));
        if (auto line_end = report.find('\n'); line_end != std::string::npos)
            return check_report(std::string_view(report).substr(0, line_end), port);
        if (report.size() >= REPORT_LIMIT)
            return check_report(report, port);
    }
}

ServingReport ServingReport::take_from_environment()
{
    const char* named = std::getenv(HAND_OVER_FD_VARIABLE);
    if (!named)
        return ServingReport(-1);
    const std::string text(named);
    int fd = -1;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), fd);
    ::unsetenv(HAND_OVER_FD_VARIABLE);
    // Only a socket, past the standard descriptors: a name left over in the environment must not
    // make this program write into a file it inherited.
    struct stat info { };
    if (failed != std::errc() || end != text.data() + text.size() || fd <= STDERR_FILENO
        || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        std::fprintf(stderr, "updater: ignored %s=%s: not a socket\n", HAND_OVER_FD_VARIABLE, text.c_str());
        return ServingReport(-1);
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return ServingReport(fd);
}

ServingReport::~ServingReport()
{
    close_quietly(m_fd);
}

ServingReport::ServingReport(ServingReport&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

void ServingReport::send(std::uint16_t port)
{
    if (m_fd < 0)
        return;
    const std::string line = std::to_string(port) + "\n";
    // The program that waits may have given up and gone: no SIGPIPE for that.
    if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "updater: could not tell the previous version that this one serves\n");
    close_quietly(m_fd);
}

} // namespace velmorin
