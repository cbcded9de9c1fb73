#pragma once

#include "common/result.h"

#include <filesystem>

namespace velmorin {

// Puts the folder `fresh` in the place of `current` in one step: renameat2 with
// RENAME_EXCHANGE, after which `fresh` holds the previous contents. Where the file system
// refuses that, `current` moves to `aside` and `fresh` takes its name, the first move undone
// when the second fails: either the folder was replaced or nothing changed.
Result<void> swap_folders(const std::filesystem::path& current, const std::filesystem::path& fresh,
    const std::filesystem::path& aside);

} // namespace velmorin
