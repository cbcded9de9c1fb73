#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace velmorin {

namespace {

// Written once at start-up, before any thread or child exists; read by children after fork,
// so it is constant-initialised: no guard that another thread could hold at the fork.
struct InheritedLimit {
    rlimit limit{};
    bool known = false;
};
constinit InheritedLimit inherited{};

} // namespace

Result<unsigned long> raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return Error::from_errno("descriptor limit: getrlimit");
    inherited = { limit, true };
    if (limit.rlim_cur == limit.rlim_max)
        return static_cast<unsigned long>(limit.rlim_cur);
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
        return Error::from_errno("descriptor limit: setrlimit");
    return static_cast<unsigned long>(raised.rlim_cur);
}

void restore_inherited_descriptor_limit()
{
    if (inherited.known)
        ::setrlimit(RLIMIT_NOFILE, &inherited.limit);
}

} // namespace velmorin
