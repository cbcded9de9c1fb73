/*
 * Counts physical CPU cores from the kernel's sysfs topology, as distinct (package id, core id)
 * pairs, so threads sharing one core count once. When no pair can be read, it falls back to the
 * logical CPU count, or 1.
 */
#include "platform/cpu_cores.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace velmorin {

unsigned physical_core_count()
{
    // A core is a (package, core id) pair in the kernel's CPU topology.
    std::set<std::pair<std::string, std::string>> cores;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", ec)) {
        auto name = entry.path().filename().string();
        // Only "cpu" plus digits passes: "cpu12" does, "cpufreq" and "cpuidle" do not.
        if (name.size() < 4 || name.rfind("cpu", 0) != 0
            || name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        std::ifstream package(entry.path() / "topology" / "physical_package_id");
        std::ifstream core(entry.path() / "topology" / "core_id");
        std::string package_id, core_id;
        if (package >> package_id && core >> core_id)
            cores.emplace(package_id, core_id);
    }
    if (!cores.empty())
        return static_cast<unsigned>(cores.size());
    // hardware_concurrency gives 0 when it cannot tell.
    unsigned logical = std::thread::hardware_concurrency();
    return logical > 0 ? logical : 1;
}

} // namespace velmorin
