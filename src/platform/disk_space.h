#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace velmorin {

// How much room is left where a file is about to be written.
class DiskSpace {
public:
    virtual ~DiskSpace() = default;

    // Bytes this user may still write on the volume holding `folder`; none when the query fails.
    virtual std::optional<std::uint64_t> available_bytes(const std::filesystem::path& folder) const = 0;
};

// The system's own answer, shared and stateless.
std::shared_ptr<const DiskSpace> system_disk_space();

} // namespace velmorin
