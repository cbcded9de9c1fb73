#pragma once

namespace velmorin {

// Physical processor cores (hyper-threads of one core count once); the number of logical
// processors when the topology cannot be read; at least 1.
unsigned physical_core_count();

} // namespace velmorin
