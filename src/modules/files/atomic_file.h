#pragma once

#include "common/result.h"

#include <filesystem>
#include <string_view>

namespace velmorin {

// Replaces the file's whole content with `bytes`: they go to a new file in the same folder,
// which is flushed and then renamed over the old one. A reader (or a crash, or a full disk)
// thus sees either the old content or the new one, never a truncated mix. The old file's
// permission bits are kept, a read-only file is refused as an in-place write would be, and a
// symbolic link is written through, not replaced.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a new file that takes no other file's place: `path` when that name is free,
// else `path`.1, `path`.2 ... Flushed and renamed into place like write_file_atomically, so the
// name never holds part of them. Gives the name it took.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to an open file, resuming after short writes and signals; on false,
// errno tells why.
bool write_fully(int fd, std::string_view bytes);

// The whole content of a regular file; fails for a missing file, a folder or a read error.
Result<std::string> read_whole_file(const std::filesystem::path& path);

} // namespace velmorin
