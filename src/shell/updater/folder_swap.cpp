/*
 * Replaces one folder with another, first by one atomic exchange and, where the file system
 * refuses it, by two renames through an aside path. The exchange comes in as a function, with
 * renameat2 as the default.
 */
#include "shell/updater/folder_swap.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace velmorin {

int exchange_with_renameat2(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

Result<std::filesystem::path> swap_folders(const std::filesystem::path& current,
    const std::filesystem::path& fresh, const std::filesystem::path& aside, const ExchangeFolders& exchange)
{
    if (exchange(fresh, current) == 0)
        return fresh;
    // Only the errno values meaning the exchange is unsupported fall through to the renames; any
    // other failure leaves both folders as they were and is reported.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return Error::from_errno("exchange " + fresh.string() + " with " + current.string());

    if (::rename(current.c_str(), aside.c_str()) != 0)
        return Error::from_errno("move " + current.string() + " aside");
    if (::rename(fresh.c_str(), current.c_str()) != 0) {
        auto error = Error::from_errno("move " + fresh.string() + " to " + current.string());
        // Moves the previous folder back; if that fails too, the message tells where it now lies.
        if (::rename(aside.c_str(), current.c_str()) != 0)
            error.message += "; the previous folder is left at " + aside.string();
        return error;
    }
    return aside;
}

} // namespace velmorin
