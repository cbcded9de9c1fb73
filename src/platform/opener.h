#pragma once

// Starting programs that outlive their request: opening a folder, file or address with the
// desktop's default handler, or a settings program. Nothing waits for them.

#include "common/result.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace velmorin {

// Starts `argv[0]` (looked up in PATH) with the given arguments, each one argv element as it
// stands, never through a shell. Returns the child's process id once it runs; the child is
// reaped in the background when it ends and is not tied to the program's life. Fails when
// the program cannot be started.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv);

// Opens a folder, file or URL with the desktop's default handler (xdg-open).
Result<pid_t> open_with_default_handler(const std::string& target);

// Opens the desktop's sound settings when this desktop's settings program is known and
// installed; otherwise does nothing and says why.
Result<pid_t> open_sound_settings();

} // namespace velmorin
