#include "shell/updater/folder_swap.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace velmorin {

Result<void> swap_folders(const std::filesystem::path& current, const std::filesystem::path& fresh,
    const std::filesystem::path& aside)
{
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return Error::from_errno("exchange " + fresh.string() + " with " + current.string());

    if (::rename(current.c_str(), aside.c_str()) != 0)
        return Error::from_errno("move " + current.string() + " aside");
    if (::rename(fresh.c_str(), current.c_str()) != 0) {
        auto error = Error::from_errno("move " + fresh.string() + " to " + current.string());
        ::rename(aside.c_str(), current.c_str());
        return error;
    }
    return {};
}

} // namespace velmorin
