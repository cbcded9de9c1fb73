#pragma once

#include "common/result.h"

#include <filesystem>

namespace velmorin {

// Unpacks a .tar.gz into `destination`, an existing empty folder given by its real path. Only
// plain files, folders and links that stay inside the folder are accepted: an absolute path,
// a ".." component, a link leading outside, a hard link to anything but a file, a device, a
// pipe or anything else fails the whole unpacking. Permissions keep their rwx bits only. On failure the
// caller removes `destination`.
Result<void> unpack_package(const std::filesystem::path& archive, const std::filesystem::path& destination);

} // namespace velmorin
