#pragma once

// What /proc tells of a running process: its open descriptors and its memory.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace velmorin::test_support {

// How many descriptors the process holds; 0 when it cannot be read.
std::size_t open_descriptors(pid_t pid);

// "VmHWM" (the peak) or "VmRSS" of the process, in KiB; -1 when it cannot be read.
long memory_kib(pid_t pid, const std::string& field);

} // namespace velmorin::test_support
