/*
 * Keeps an on-disk JSON record of the paths an update creates, and removes them later.
 * UpdateRecord::open takes an exclusive flock that lasts until the object is destroyed, so read,
 * write and remove_leftovers all run under it. read accepts only entries that is_update_leftover
 * can rebuild exactly from a token via update_paths, and logs the rest. remove_leftovers deletes
 * the made paths outright, hands release folders to remove_unlocked_release_folder, and then
 * empties the record with write. RECORD_LISTS ties each JSON key to its UpdateLeftovers member, so
 * reading and writing walk both lists the same way.
 */
#include "shell/updater/update_record.h"

#include "common/json.h"
#include "modules/files/atomic_file.h"
#include "shell/updater/folder_lock.h"
#include "shell/updater/release_folder.h"
#include "shell/updater/update_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace velmorin {

namespace fs = std::filesystem;

namespace {

// This caps what read accepts at 64 KiB.
constexpr std::size_t RECORD_LIMIT = 64 * 1024;

// The record's lists, by key.
struct RecordList {
    const char* key;
    std::vector<fs::path> UpdateLeftovers::*paths;
};
constexpr RecordList RECORD_LISTS[]
    = { { "made", &UpdateLeftovers::made }, { "release_folders", &UpdateLeftovers::release_folders } };

// Whether `recorded` is, to the letter, what an update makes beside `program_dir` for that list.
// Anything else the record names was not written there by an update, and may be anyone's.
bool is_update_leftover(const fs::path& program_dir, const std::string& recorded, const RecordList& list)
{
    // Example: "/opt/.velmorin.old-0123456789abcdef" gives the token "0123456789abcdef". It passes
    // for release_folders only when update_paths of "/opt/velmorin" with that token names this
    // exact string, so the same path under "made", or under another parent, fails.
    const auto name = fs::path(recorded).filename().string();
    const auto dash = name.rfind('-');
    if (dash == std::string::npos || !is_update_token(std::string_view(name).substr(dash + 1)))
        return false;
    const auto made = recorded_leftovers(update_paths(program_dir, name.substr(dash + 1))).*(list.paths);
    return std::any_of(
        made.begin(), made.end(), [&](const fs::path& path) { return path.string() == recorded; });
}

// The list's paths that an update makes beside `program_dir`; the log names each other entry.
Result<std::vector<fs::path>> read_paths(
    const Json& record, const RecordList& list, const fs::path& program_dir)
{
    std::vector<fs::path> paths;
    auto found = record.find(list.key);
    if (found == record.end())
        return paths;
    if (!found->is_array())
        return Error{ std::string("\"") + list.key + "\" is not a list" };
    // A wrong entry is logged and skipped, not treated as an error, so one bad name does not stop
    // the clean-up of the rest.
    for (const auto& item : *found) {
        if (item.is_string() && is_update_leftover(program_dir, item.get<std::string>(), list)) {
            paths.emplace_back(item.get<std::string>());
            continue;
        }
        std::fprintf(stderr,
            "updater: ignored %s in the update record: it is not a name an update makes beside %s\n",
            item.dump(-1, ' ', false, Json::error_handler_t::replace).c_str(), program_dir.c_str());
    }
    return paths;
}

bool is_present(const fs::path& path)
{
    std::error_code error;
    // symlink_status makes a dangling link count as present; on error the status reads as absent.
    return fs::exists(fs::symlink_status(path, error));
}

// A release folder goes only once the program that ran from it has ended.
void remove_unlocked_release_folder(const fs::path& folder)
{
    // The lock lives until return, so it is held while remove_release_folder checks and removes
    // the folder.
    auto lock = FolderLock::take(folder, FolderLock::Wait::Yes);
    if (!lock) {
        std::fprintf(stderr, "updater: left %s: %s\n", folder.c_str(), lock.error().message.c_str());
        return;
    }
    remove_release_folder(folder, "the previous version's folder");
}

} // namespace

Result<UpdateRecord> UpdateRecord::open(const fs::path& file)
{
    // O_NOFOLLOW refuses a link as the record file; the 0600 mode applies only when the file is
    // created.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error::from_errno("open " + file.string());
    // The record is built before locking, so a failed lock still closes the descriptor in the
    // destructor.
    UpdateRecord record(fd, file);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return Error::from_errno("lock " + file.string());
    }
    return record;
}

UpdateRecord::~UpdateRecord()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UpdateRecord::UpdateRecord(UpdateRecord&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_file(std::move(other.m_file))
{
}

Result<UpdateLeftovers> UpdateRecord::read(const fs::path& program_dir) const
{
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // pread reads at an explicit offset and leaves the descriptor's position alone.
        ssize_t got = ::pread(m_fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Error::from_errno("read " + m_file.string());
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
        // The size is checked after each chunk, so reading stops within one buffer past the limit.
        if (text.size() > RECORD_LIMIT)
            return Error{ m_file.string() + " is too large" };
    }
    UpdateLeftovers leftovers;
    // An empty file, whether a new record or one that write({}) emptied, names nothing.
    if (text.empty())
        return leftovers;
    Json record = Json::parse(text, nullptr, false);
    // A discarded parse is not an object either, so bad JSON also ends up here.
    if (!record.is_object())
        return Error{ m_file.string() + " is not a JSON object" };
    for (const auto& list : RECORD_LISTS) {
        auto paths = read_paths(record, list, program_dir);
        if (!paths)
            return Error{ m_file.string() + ": " + paths.error().message };
        leftovers.*(list.paths) = std::move(*paths);
    }
    return leftovers;
}

void UpdateRecord::remove_leftovers(const fs::path& program_dir)
{
    auto leftovers = read(program_dir);
    if (!leftovers) {
        std::fprintf(
            stderr, "updater: removed nothing an update left: %s\n", leftovers.error().message.c_str());
        return;
    }
    for (const auto& path : leftovers->made) {
        if (!is_present(path))
            continue;
        std::error_code error;
        if (fs::remove_all(path, error); error)
            std::fprintf(stderr, "updater: could not remove %s: %s\n", path.c_str(), error.message().c_str());
    }
    for (const auto& folder : leftovers->release_folders) {
        if (is_present(folder))
            remove_unlocked_release_folder(folder);
    }
    if (!leftovers->made.empty() || !leftovers->release_folders.empty()) {
        // The write is skipped when the record named nothing, since it is already empty.
        if (auto emptied = write({}); !emptied)
            std::fprintf(stderr, "updater: %s\n", emptied.error().message.c_str());
    }
}

Result<void> UpdateRecord::write(const UpdateLeftovers& leftovers)
{
    std::string text;
    // Empty leftovers give an empty file, which read turns back into empty lists; otherwise both
    // keys are written, even as empty arrays.
    if (!leftovers.made.empty() || !leftovers.release_folders.empty()) {
        Json record = Json::object();
        for (const auto& list : RECORD_LISTS) {
            Json paths = Json::array();
            for (const auto& path : leftovers.*(list.paths))
                paths.push_back(path.string());
            record[list.key] = std::move(paths);
        }
        text = record.dump() + "\n";
    }
    // Truncating first keeps a shorter record from leaving an old tail, lseek puts the write at
    // the start, and fsync puts it on disk before returning.
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0 || !write_fully(m_fd, text)
        || ::fsync(m_fd) != 0)
        return Error::from_errno("write " + m_file.string());
    return {};
}

} // namespace velmorin
