/*
 * Replaces epoll_ctl so that a test can make one socket watch fail with ENOSPC. The arming and the
 * outcome are shared through two atomic flags that any thread may set or read.
 */
#include "support/failing_epoll_watch.h"

#include <atomic>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmorin::test_support {

namespace {

std::atomic<bool> armed{ false };
std::atomic<bool> refused{ false };

bool is_socket(int descriptor)
{
    struct stat status { };
    return ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

void fail_next_socket_watch()
{
    // Clears refused before arming, so a refusal that comes right after arming is not wiped out.
    refused = false;
    armed = true;
}

bool socket_watch_refused()
{
    return refused;
}

} // namespace velmorin::test_support

// Takes the place of the C library's for the whole program, shared libraries included.
extern "C" int epoll_ctl(int epoll, int operation, int descriptor, epoll_event* event)
{
    using namespace velmorin::test_support;
    // The exchange lets only one of several racing adds take the failure. Adds of descriptors that
    // are not sockets pass through and leave the flag armed.
    if (operation == EPOLL_CTL_ADD && armed && is_socket(descriptor) && armed.exchange(false)) {
        refused = true;
        errno = ENOSPC;
        return -1;
    }
    // Calls the kernel directly, because the C library's name now leads back to this function.
    return static_cast<int>(::syscall(SYS_epoll_ctl, epoll, operation, descriptor, event));
}
