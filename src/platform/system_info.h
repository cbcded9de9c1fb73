#pragma once

// What the hardware recommendation asks of the machine: processors and memory.

#include <cstdint>
#include <optional>

namespace velmorin {

// Logical processors online on this machine, whatever this process's affinity; at least 1.
unsigned logical_processor_count();

// Total physical memory in bytes; empty when the system does not say.
std::optional<std::uint64_t> total_physical_memory();

} // namespace velmorin
