/*
 * Reads a process's number of open descriptors and one memory figure from its files under /proc.
 */
#include "support/process_readings.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmorin::test_support {

std::size_t open_descriptors(pid_t pid)
{
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    // Gives 0 when the folder cannot be listed, as when the process is gone.
    return error ? 0
                 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

long memory_kib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // For field "VmRSS" and the line "VmRSS:    1532 kB", stol skips the spaces after the
        // colon and stops at the unit, giving 1532.
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    }
    // Gives -1 when no line starts with the field and a colon, or when the file cannot be read.
    return -1;
}

} // namespace velmorin::test_support
