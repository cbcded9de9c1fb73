#pragma once

// Starting the program at login (XDG autostart on Linux).

#include "common/result.h"

#include <filesystem>

namespace velmorin {

// The full path of the running executable.
Result<std::filesystem::path> current_executable();

// Where the login entry lives: velmorin.desktop in $XDG_CONFIG_HOME/autostart, else in
// ~/.config/autostart.
std::filesystem::path autostart_entry_path();

// Writes the login entry that starts `executable` (enabled), or removes it (disabled).
Result<void> set_autostart(bool enabled, const std::filesystem::path& executable);

} // namespace velmorin
