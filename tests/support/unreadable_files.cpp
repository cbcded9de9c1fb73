/*
 * Helps tests of files a process may not read: one function takes every name a damaged file could
 * be moved to; the other forks a child that, under root, becomes the user nobody, then reports its
 * exit status and standard error.
 */
#include "support/unreadable_files.h"

#include "modules/files/atomic_file.h"
#include "support/temp_home.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin::test_support {

namespace {

constexpr uid_t NOBODY = 65534;

void give_to_nobody(const fs::path& folder)
{
    // lchown changes a symbolic link itself rather than its target; the first failure throws.
    if (::lchown(folder.c_str(), NOBODY, NOBODY) != 0)
        throw std::runtime_error("chown " + folder.string() + ": " + std::strerror(errno));
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), NOBODY, NOBODY) != 0)
            throw std::runtime_error("chown " + entry.path().string() + ": " + std::strerror(errno));
    }
}

} // namespace

void take_every_kept_name(const fs::path& file)
{
    const auto first = file.string() + ".corrupt";
    write_file(first, "");
    // With a MAX_NAME_SUFFIX of 3, for example, this writes NAME.corrupt, NAME.corrupt.1 and
    // NAME.corrupt.2.
    for (std::size_t suffix = 1; suffix < MAX_NAME_SUFFIX; ++suffix)
        write_file(first + "." + std::to_string(suffix), "");
}

ChildRun run_as_normal_user(const fs::path& owned, const std::function<int()>& body, std::string& refusal)
{
    const bool root = ::geteuid() == 0;
    if (root)
        give_to_nobody(owned);
    auto errors_file = fs::temp_directory_path() / ("velmorin-child-errors-" + std::to_string(::getpid()));
    // Flushes every stdio stream so buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        int errors = ::open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (errors < 0 || ::dup2(errors, STDERR_FILENO) < 0)
            ::_exit(120);
        // The groups go before the user id, since once the user is nobody it may no longer change
        // them.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) {
            std::fprintf(stderr, "%s", std::strerror(errno));
            ::_exit(121);
        }
        int status = body();
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    ChildRun run;
    run.errors = read_file(errors_file);
    fs::remove(errors_file);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 121 marks the failed identity change: its reason goes to refusal and the status reads -1.
    if (run.status == 121) {
        refusal = "the test cannot become the user nobody: " + run.errors;
        run.status = -1;
    }
    return run;
}

} // namespace velmorin::test_support
