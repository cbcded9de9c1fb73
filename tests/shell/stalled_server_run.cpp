/*
 * Defines MHD_run in this program, so calls to it land here first. It sleeps once for the length
 * set by stall_next_server_run, flags the sleep in an atomic, and then calls the next MHD_run that
 * dlsym finds.
 */
#include "shell/stalled_server_run.h"

#include <atomic>
#include <dlfcn.h>
#include <microhttpd.h>
#include <thread>

namespace velmorin::test_support {

namespace {

std::atomic<long long> next_stall_ms{ 0 };
std::atomic<bool> stalling{ false };

} // namespace

void stall_next_server_run(std::chrono::milliseconds length)
{
    next_stall_ms = length.count();
}

bool server_run_stalling()
{
    return stalling;
}

} // namespace velmorin::test_support

// Takes the place of libmicrohttpd's for the whole test program, and calls it.
extern "C" MHD_Result MHD_run(MHD_Daemon* daemon)
{
    using namespace velmorin::test_support;
    static const auto real = reinterpret_cast<MHD_Result (*)(MHD_Daemon*)>(::dlsym(RTLD_NEXT, "MHD_run"));
    // exchange(0) consumes the length, so only one run sleeps even when several threads call in.
    if (auto stall = next_stall_ms.exchange(0); stall > 0) {
        stalling = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        stalling = false;
    }
    return real(daemon);
}
