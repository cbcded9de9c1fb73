#pragma once

#include "common/result.h"

#include <filesystem>
#include <functional>

namespace velmorin {

// Exchanges two folders in one step; 0, or -1 with errno set as renameat2 sets it.
using ExchangeFolders = std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)>;

// renameat2 with RENAME_EXCHANGE.
int exchange_with_renameat2(const std::filesystem::path& a, const std::filesystem::path& b);

// Puts the folder `fresh` in the place of `current` in one step, after which `fresh` holds the
// previous contents. Where the file system refuses the exchange, `current` moves to `aside`
// and `fresh` takes its name, the first move undone when the second fails: either the folder
// was replaced or nothing changed. Gives where the previous contents are: `fresh` or `aside`.
// Swapping back is the same call with the previous contents as `fresh`.
Result<std::filesystem::path> swap_folders(const std::filesystem::path& current,
    const std::filesystem::path& fresh, const std::filesystem::path& aside,
    const ExchangeFolders& exchange = exchange_with_renameat2);

} // namespace velmorin
