#include "shell/updater/update_record.h"

#include "common/json.h"
#include "modules/files/atomic_file.h"
#include "shell/updater/folder_lock.h"
#include "shell/updater/release_folder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace velmorin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t RECORD_LIMIT = 64 * 1024;

Result<std::vector<fs::path>> read_paths(const Json& record, const char* key)
{
    std::vector<fs::path> paths;
    auto list = record.find(key);
    if (list == record.end())
        return paths;
    if (!list->is_array())
        return Error{ std::string("\"") + key + "\" is not a list" };
    for (const auto& item : *list) {
        // Only paths the updater wrote: absolute, and naming something inside a folder.
        if (!item.is_string() || !fs::path(item.get<std::string>()).is_absolute()
            || !fs::path(item.get<std::string>()).has_relative_path())
            return Error{ std::string("\"") + key + "\" holds something that is not a full path" };
        paths.emplace_back(item.get<std::string>());
    }
    return paths;
}

bool is_present(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A release folder goes only once the program that ran from it has ended.
void remove_unlocked_release_folder(const fs::path& folder)
{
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
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error::from_errno("open " + file.string());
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

Result<UpdateLeftovers> UpdateRecord::read() const
{
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(m_fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Error::from_errno("read " + m_file.string());
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
        if (text.size() > RECORD_LIMIT)
            return Error{ m_file.string() + " is too large" };
    }
    UpdateLeftovers leftovers;
    if (text.empty())
        return leftovers;
    Json record = Json::parse(text, nullptr, false);
    if (!record.is_object())
        return Error{ m_file.string() + " is not a JSON object" };
    auto made = read_paths(record, "made");
    if (!made)
        return Error{ m_file.string() + ": " + made.error().message };
    auto folders = read_paths(record, "release_folders");
    if (!folders)
        return Error{ m_file.string() + ": " + folders.error().message };
    leftovers.made = std::move(*made);
    leftovers.release_folders = std::move(*folders);
    return leftovers;
}

void UpdateRecord::remove_leftovers()
{
    auto leftovers = read();
    if (!leftovers) {
        std::fprintf(
            stderr, "updater: removed nothing an update left: %s\n", leftovers.error().message.c_str());
        return;
    }
    for (const auto& path : leftovers->made) {
        std::error_code ignored;
        if (is_present(path))
            fs::remove_all(path, ignored);
    }
    for (const auto& folder : leftovers->release_folders) {
        if (is_present(folder))
            remove_unlocked_release_folder(folder);
    }
    if (!leftovers->made.empty() || !leftovers->release_folders.empty()) {
        if (auto emptied = write({}); !emptied)
            std::fprintf(stderr, "updater: %s\n", emptied.error().message.c_str());
    }
}

Result<void> UpdateRecord::write(const UpdateLeftovers& leftovers)
{
    auto strings = [](const std::vector<fs::path>& paths) {
        Json list = Json::array();
        for (const auto& path : paths)
            list.push_back(path.string());
        return list;
    };
    std::string text;
    if (!leftovers.made.empty() || !leftovers.release_folders.empty())
        text = Json{ { "made", strings(leftovers.made) },
            { "release_folders", strings(leftovers.release_folders) } }
                   .dump()
            + "\n";
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0 || !write_fully(m_fd, text)
        || ::fsync(m_fd) != 0)
        return Error::from_errno("write " + m_file.string());
    return {};
}

} // namespace velmorin
