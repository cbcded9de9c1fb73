#include "platform/system_info.h"

#include <sys/sysinfo.h>
#include <unistd.h>

namespace velmorin {

unsigned logical_processor_count()
{
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::optional<std::uint64_t> total_physical_memory()
{
    struct sysinfo info { };
    if (::sysinfo(&info) != 0 || info.totalram == 0)
        return std::nullopt;
    // The kernel counts in units of mem_unit bytes (1 on most machines).
    std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return static_cast<std::uint64_t>(info.totalram) * unit;
}

} // namespace velmorin
