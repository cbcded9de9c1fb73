#pragma once

// What an update makes beside the program's folder, written down before it is made. Only what
// the record names is ever removed as an update's leftover: a file or folder of the user's
// with a name like these stays. The record names only what an update makes (update_paths.h);
// anything else in it is left alone.

#include "common/result.h"

#include <filesystem>
#include <vector>

namespace velmorin {

struct UpdateLeftovers {
    // Removed whatever they hold: the download and the folder the package is unpacked into.
    std::vector<std::filesystem::path> made;
    // Folders that hold a release: the new one until the swap, the previous one after it. Each
    // goes once no program runs from it (FolderLock), and only while it holds nothing but its
    // release (release_folder.h); otherwise it stays, and the log says where.
    std::vector<std::filesystem::path> release_folders;
};

// The record file, locked while this lives: one update or clean-up at a time, also across the
// old and the new program.
class UpdateRecord {
public:
    // Creates the file, private, when it is missing; waits for the lock.
    static Result<UpdateRecord> open(const std::filesystem::path& file);
    ~UpdateRecord();
    UpdateRecord(UpdateRecord&& other) noexcept;
    UpdateRecord& operator=(UpdateRecord&&) = delete;
    UpdateRecord(const UpdateRecord&) = delete;

    // Removes what the record names beside `program_dir`, as above, then empties it. May wait
    // for a program that still runs from a previous folder to end. A record that does not read
    // removes nothing.
    void remove_leftovers(const std::filesystem::path& program_dir);
    // Replaces the record, on disk before it returns.
    Result<void> write(const UpdateLeftovers& leftovers);

private:
    UpdateRecord(int fd, std::filesystem::path file)
        : m_fd(fd)
        , m_file(std::move(file))
    {
    }
    Result<UpdateLeftovers> read(const std::filesystem::path& program_dir) const;

    int m_fd;
    std::filesystem::path m_file;
};

} // namespace velmorin
