#pragma once

// A lock on a folder (flock on the folder itself), held while the folder must not be removed:
// the program holds its own folder through an update's hand-over, and the new program removes
// the previous folder only once it can take the lock.

#include "common/result.h"

#include <filesystem>

namespace velmorin {

class FolderLock {
public:
    enum class Wait { No, Yes };
    // With Wait::No a lock held elsewhere is an error. The lock follows the folder when it is
    // renamed.
    static Result<FolderLock> take(const std::filesystem::path& folder, Wait wait);
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd;
};

} // namespace velmorin
