#include "platform/child_process.h"
#include "platform/descriptor_limit.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmorin {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::from_errno("pipe");
    return Pipe{ Fd(fds[0]), Fd(fds[1]) };
}

// Debian 12's <sys/pidfd.h> lacks the C linkage block, so C++ cannot link against it.
int pidfd_open(pid_t pid, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

std::optional<int> signal_from(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return std::nullopt;
    return info.si_status;
}

} // namespace

struct Child::Impl {
    pid_t pid = -1;
    Fd pidfd;
    Fd out;
    Fd err;
    std::thread watcher;

    mutable std::mutex mutex;
    std::condition_variable ended;
    std::string out_text;
    std::string err_text;
    std::optional<int> status;
    std::optional<int> signal;

    // Reads both pipes at once until the child has ended, so a full pipe never stalls it.
    // The child stays a zombie (WNOWAIT) until the handle goes, which keeps its pid and
    // process group from being reused while we may still signal them.
    void watch()
    {
        char buffer[16384];
        // One read; true when it got data. End of file or an error closes the pipe.
        auto read_some = [&](Fd& fd, std::string& text) {
            for (;;) {
                ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(mutex);
                    text.append(buffer, static_cast<size_t>(n));
                    return true;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EAGAIN)
                    return false;
                fd.reset();
                return false;
            }
        };

        for (;;) {
            pollfd fds[3]
                = { { pidfd.get(), POLLIN, 0 }, { out.get(), POLLIN, 0 }, { err.get(), POLLIN, 0 } };
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents)
                read_some(out, out_text);
            if (fds[2].revents)
                read_some(err, err_text);
            if (fds[0].revents)
                break;
        }

        // Whatever the child wrote is in the pipes now; a grandchild may still hold them
        // open, so take what is there and stop.
        for (Fd* fd : { &out, &err }) {
            if (!*fd)
                continue;
            ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
            std::string& text = fd == &out ? out_text : err_text;
            while (*fd && read_some(*fd, text)) { }
        }

        siginfo_t info{};
        int rc;
        do
            rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        while (rc < 0 && errno == EINTR);

        std::lock_guard lock(mutex);
        // A child that cannot be waited for counts as killed.
        signal = rc == 0 ? signal_from(info) : SIGKILL;
        status = signal ? 128 + *signal : info.si_status;
        ended.notify_all();
    }
};

Child::Child(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Child::~Child()
{
    kill();
    if (m_impl->watcher.joinable())
        m_impl->watcher.join();
    while (::waitpid(m_impl->pid, nullptr, 0) < 0 && errno == EINTR) { }
}

pid_t Child::pid() const
{
    return m_impl->pid;
}

std::optional<int> Child::try_wait()
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->status;
}

std::optional<int> Child::wait_for_exit(std::chrono::milliseconds timeout)
{
    // A limit of years means none; it would overflow the clock's time point.
    if (timeout >= std::chrono::hours(24 * 365))
        return wait();
    std::unique_lock lock(m_impl->mutex);
    m_impl->ended.wait_for(lock, timeout, [&] { return m_impl->status.has_value(); });
    return m_impl->status;
}

int Child::wait()
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->ended.wait(lock, [&] { return m_impl->status.has_value(); });
    return *m_impl->status;
}

std::optional<int> Child::end_signal() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->signal;
}

void Child::kill()
{
    // The child is reaped only by the destructor, so its group id is still ours here.
    ::kill(-m_impl->pid, SIGKILL);
}

std::string Child::stdout_text() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->out_text;
}

std::string Child::stderr_text() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->err_text;
}

Environment inherited_environment()
{
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

namespace {

// Moves `fd` onto `target` in the child; system calls only.
bool move_fd(int fd, int target)
{
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

[[noreturn]] void report_and_exit(int error_fd)
{
    int code = errno;
    [[maybe_unused]] auto written = ::write(error_fd, &code, sizeof code);
    ::_exit(127);
}

// Everything the child needs, prepared before it starts.
struct ChildSetup {
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* working_directory = nullptr; // null: the program's own
    int dev_null = -1;
    int out_target = -1;
    int err_target = -1;
    int error_fd = -1;
    pid_t parent = 0;
};

// The child shares the program's memory until it runs the new program, as posix_spawn's child
// does: a fork would copy the page tables of the whole program, and each page the program wrote
// afterwards would fault once, a cost that grows with the program and lands on the dictation
// that started the child. So the child makes system calls only, and it starts with every signal
// blocked, so that none of the program's handlers can run on the shared memory.
int run_child(void* data)
{
    const auto& setup = *static_cast<const ChildSetup*>(data);
    ::setpgid(0, 0);
    // Die with the spawner thread, which lives as long as the program. If the program died
    // before this call, nobody would send the signal: check by hand.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent)
        ::_exit(127);

    struct sigaction default_action { };
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (!move_fd(setup.dev_null, STDIN_FILENO) || !move_fd(setup.out_target, STDOUT_FILENO)
        || !move_fd(setup.err_target, STDERR_FILENO))
        report_and_exit(setup.error_fd);
    if (setup.working_directory && ::chdir(setup.working_directory) != 0)
        report_and_exit(setup.error_fd);
    // Descriptors the program opened without O_CLOEXEC stay with the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    restore_inherited_descriptor_limit();
    ::execve(setup.argv[0], setup.argv, setup.envp);
    report_and_exit(setup.error_fd);
}

// The child's stack while it shares the program's memory. The spawner waits until its child has
// started the new program, so one stack serves every child in turn.
class ChildStack {
public:
    static constexpr std::size_t SIZE = 256 * 1024;
    ChildStack()
    {
        void* memory
            = ::mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory != MAP_FAILED)
            m_base = static_cast<char*>(memory);
    }
    ~ChildStack()
    {
        if (m_base)
            ::munmap(m_base, SIZE);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    // The stack grows down from here; none when it could not be mapped.
    void* top() const { return m_base ? m_base + SIZE : nullptr; }

private:
    char* m_base = nullptr;
};

// Starts the child on `stack` and returns once it runs the new program or has failed to.
pid_t clone_child(ChildSetup& setup, const ChildStack& stack)
{
    if (!stack.top()) {
        errno = ENOMEM;
        return -1;
    }
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::clone(run_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return pid;
}

Result<std::unique_ptr<Child::Impl>> start_child(const ChildSpec& launch, const ChildStack& stack)
{
    std::error_code ec;
    std::filesystem::path program = std::filesystem::absolute(launch.program, ec);
    if (ec)
        program = launch.program;
    std::string what = "start " + launch.program.string();

    std::vector<std::string> argument_storage;
    argument_storage.push_back(program.string());
    argument_storage.insert(argument_storage.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argument_storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment_storage;
    for (const auto& [name, value] : launch.environment)
        environment_storage.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string working_directory = launch.working_directory.string();

    Fd dev_null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!dev_null)
        return Error::from_errno(what + ": open /dev/null");

    Pipe out, err;
    Fd log_file;
    if (launch.output_file) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
        flags |= launch.output_file_mode == OutputFileMode::Append ? O_APPEND : O_TRUNC;
        log_file.reset(::open(launch.output_file->c_str(), flags, 0644));
        if (!log_file)
            return Error::from_errno(what + ": open " + launch.output_file->string());
    } else {
        auto out_pipe = make_pipe();
        if (!out_pipe)
            return Error{ what + ": " + out_pipe.error().message };
        auto err_pipe = make_pipe();
        if (!err_pipe)
            return Error{ what + ": " + err_pipe.error().message };
        out = std::move(*out_pipe);
        err = std::move(*err_pipe);
    }
    auto error_pipe = make_pipe();
    if (!error_pipe)
        return Error{ what + ": " + error_pipe.error().message };

    ChildSetup setup;
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.working_directory = working_directory.empty() ? nullptr : working_directory.c_str();
    setup.dev_null = dev_null.get();
    setup.out_target = launch.output_file ? log_file.get() : out.write.get();
    setup.err_target = launch.output_file ? log_file.get() : err.write.get();
    setup.error_fd = error_pipe->write.get();
    setup.parent = ::getpid();

    pid_t pid = clone_child(setup, stack);
    if (pid < 0)
        return Error::from_errno(what + ": clone");

    error_pipe->write.reset();
    out.write.reset();
    err.write.reset();

    int child_errno = 0;
    ssize_t n;
    do
        n = ::read(error_pipe->read.get(), &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return Error::from_errno(what, child_errno);
    }

    auto impl = std::make_unique<Child::Impl>();
    impl->pid = pid;
    impl->pidfd.reset(pidfd_open(pid, 0));
    if (!impl->pidfd) {
        Error error = Error::from_errno(what + ": pidfd_open");
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return error;
    }
    impl->out = std::move(out.read);
    impl->err = std::move(err.read);
    return impl;
}

// The one thread that starts children. The parent-death signal is tied to the thread that
// started the child, so this thread must outlive every child: it is started once and never
// stopped.
class Spawner {
public:
    static Spawner& instance()
    {
        // Deliberately never destroyed: it must not end before the program does.
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    Result<std::unique_ptr<Child::Impl>> run(const ChildSpec& launch)
    {
        Request request{ launch, std::nullopt };
        std::unique_lock lock(m_mutex);
        m_requests.push_back(&request);
        m_wake.notify_all();
        m_done.wait(lock, [&] { return request.result.has_value(); });
        return std::move(*request.result);
    }

private:
    struct Request {
        const ChildSpec& launch;
        std::optional<Result<std::unique_ptr<Child::Impl>>> result;
    };

    Spawner()
        : m_thread([this] { loop(); })
    {
        m_thread.detach();
    }

    [[noreturn]] void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_requests.empty(); });
            Request* request = m_requests.front();
            m_requests.pop_front();
            lock.unlock();
            auto result = start_child(request->launch, m_stack);
            lock.lock();
            request->result.emplace(std::move(result));
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Request*> m_requests;
    ChildStack m_stack;
    std::thread m_thread;
};

} // namespace

Result<std::unique_ptr<Child>> spawn_child(ChildSpec launch)
{
    auto impl = Spawner::instance().run(launch);
    if (!impl)
        return impl.error();
    Child::Impl* raw = impl->get();
    raw->watcher = std::thread([raw] { raw->watch(); });
    return std::make_unique<Child>(std::move(*impl));
}

} // namespace velmorin
