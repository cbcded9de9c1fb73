#pragma once

// The limit on open descriptors. The bridge holds one per connection, so the program runs with
// its soft limit raised to the hard one, as servers do; the side programs it starts get the
// soft limit the program itself was started with, which is what they were written for.

#include "common/result.h"

namespace velmorin {

// Raises the soft limit to the hard one and remembers the soft limit found. Call once at
// start-up, before any thread starts. Gives the raised limit.
Result<unsigned long> raise_descriptor_limit();

// Puts back the soft limit found by raise_descriptor_limit; does nothing before it. Only
// async-signal-safe calls: meant for a child between fork and exec.
void restore_inherited_descriptor_limit();

} // namespace velmorin
