#include "platform/disk_space.h"

#include <limits>
#include <sys/statvfs.h>

namespace velmorin {

namespace {

class StatvfsDiskSpace final : public DiskSpace {
public:
    std::optional<std::uint64_t> available_bytes(const std::filesystem::path& folder) const override
    {
        struct statvfs volume { };
        if (::statvfs(folder.c_str(), &volume) != 0)
            return std::nullopt;
        // Blocks free to unprivileged users, not those kept back for root.
        std::uint64_t blocks = volume.f_bavail;
        std::uint64_t block_size = volume.f_frsize;
        if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size)
            return std::numeric_limits<std::uint64_t>::max();
        return blocks * block_size;
    }
};

} // namespace

std::shared_ptr<const DiskSpace> system_disk_space()
{
    static const auto disk_space = std::make_shared<const StatvfsDiskSpace>();
    return disk_space;
}

} // namespace velmorin
