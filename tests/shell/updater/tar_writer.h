#pragma once

// .tar.gz packages written with libarchive, also the ones no honest tool would write. Shared
// by the updater's tests and its fuzz target.

#include "common/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmorin::test_support {

struct TarEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo, CharacterDevice };
    std::string name;
    Kind kind = Kind::File;
    std::string content; // a file's bytes, or a link's target
    unsigned mode = 0644;
};
Result<void> write_tar_gz(const std::filesystem::path& archive, const std::vector<TarEntry>& entries);

} // namespace velmorin::test_support
