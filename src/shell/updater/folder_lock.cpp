/*
 * Holds an exclusive flock on a folder's own descriptor. The lock lasts until the destructor or a
 * move-assignment closes that descriptor, and a moved-from object keeps -1 so nothing is closed
 * twice.
 */
#include "shell/updater/folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace velmorin {

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder, Wait wait)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno("open " + folder.string());
    // Once the lock object owns fd, each early return below closes it.
    FolderLock lock(fd);
    const int operation = LOCK_EX | (wait == Wait::No ? LOCK_NB : 0);
    while (::flock(fd, operation) != 0) {
        // A signal that interrupts a blocking wait retries the lock; any other failure, such as a
        // lock held elsewhere under LOCK_NB, is returned.
        if (errno == EINTR)
            continue;
        return Error::from_errno("lock " + folder.string());
    }
    return lock;
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

} // namespace velmorin
