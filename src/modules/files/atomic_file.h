#pragma once

#include "common/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// Replaces the file's whole content with `bytes`: they go to a new file in the same folder,
// which is flushed and then renamed over the old one. A reader (or a crash, or a full disk)
// thus sees either the old content or the new one, never a truncated mix. The old file's
// permission bits are kept, a read-only file is refused as an in-place write would be, and a
// symbolic link is written through, not replaced: what it leads to is created when it is not
// there yet, and a link that leads into a missing folder or round in a loop is an error. An
// append-only file, or folder (which could keep the temporary file for good), is refused before
// anything is written.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The first half of write_file_atomically: the new content written and flushed beside the file,
// after every check that can refuse the write, so that what must come before the file is
// replaced (keeping its old content) happens only when the replacement can follow. commit() takes
// the file's name; dropped uncommitted, the temporary file is removed.
class PreparedReplacement {
public:
    PreparedReplacement(std::filesystem::path temporary, std::filesystem::path target);
    ~PreparedReplacement();
    PreparedReplacement(PreparedReplacement&& other) noexcept;
    PreparedReplacement& operator=(PreparedReplacement&&) = delete;

    Result<void> commit();

private:
    std::filesystem::path m_temporary;
    std::filesystem::path m_target;
};

Result<PreparedReplacement> prepare_replacement(const std::filesystem::path& path, std::string_view bytes);

// How many names write_new_file and move_to_new_name try: the one given, then .1 to .999.
inline constexpr std::size_t MAX_NAME_SUFFIX = 1000;

// Writes `bytes` to a new file that takes no other file's place: `path` when that name is free,
// else `path`.1, `path`.2 ... Flushed and renamed into place like write_file_atomically, so the
// name never holds part of them. Gives the name it took.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` (a link is moved, not what it leads to) to `to` when that name is free, else
// `to`.1, `to`.2 ..., never over another file. A rename needs no permission to read `from`, so
// this keeps a file that cannot be read. Gives the name it took.
Result<std::filesystem::path> move_to_new_name(
    const std::filesystem::path& from, const std::filesystem::path& to);

// Removes from `folder` (not its sub-folders) what a write of write_file_atomically or
// write_new_file that a crash cut off leaves: a regular file named exactly as those writers name
// their temporary files, ".NAME.tmp-PID-N", whose process PID no longer runs. The files of a
// running process, links, folders and names that only look alike stay. Errors are ignored.
void remove_abandoned_temporary_files(const std::filesystem::path& folder);

// The same for the writes of one file, where they are made: beside what a symbolic link `file`
// leads to (a file kept in another folder), only the temporary files named for that target.
void remove_abandoned_temporary_files_of(const std::filesystem::path& file);

// Writes all of `bytes` to an open file, resuming after short writes and signals; on false,
// errno tells why.
bool write_fully(int fd, std::string_view bytes);

// The whole content of a regular file; fails for a missing file, a folder or a read error.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same for a file that may be missing: none when nothing is there by that name ("no such
// file", ENOENT, as for a link that leads nowhere). Any other failure is an error, for something
// is there that did not read: no permission, a folder, a loop of links, an input/output error.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

} // namespace velmorin
