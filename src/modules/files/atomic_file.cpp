#include "modules/files/atomic_file.h"

#include "modules/files/data_folders.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmorin {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor and, unless released, removes the temporary file behind it.
class TemporaryFile {
public:
    TemporaryFile(int fd, fs::path path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TemporaryFile(TemporaryFile&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_path(std::exchange(other.m_path, {}))
    {
    }
    TemporaryFile& operator=(TemporaryFile&&) = delete;

    int fd() const { return m_fd; }
    const fs::path& path() const { return m_path; }

    Result<void> close()
    {
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return Error::from_errno("close " + m_path.filename().string());
        return {};
    }
    void release() { m_path.clear(); }

private:
    int m_fd;
    fs::path m_path;
};

// The temporary file's name for a target name: ".NAME.tmp-PID-N", N counting the process's
// temporary files. The PID tells a crash's leftover from a write in progress.
std::string temporary_name(std::string_view target_name, pid_t pid, unsigned number)
{
    std::string name = ".";
    name.append(target_name)
        .append(".tmp-")
        .append(std::to_string(pid))
        .append("-")
        .append(std::to_string(number));
    return name;
}

// What a temporary file's name tells: the name of the file it was written for and its writer.
struct TemporaryFileName {
    std::string target;
    pid_t writer = 0;
};

// The parts of `name` when it is exactly as temporary_name makes it; none for any other name,
// also one that only looks alike (no counter, a leading zero, a sign, an empty NAME).
std::optional<TemporaryFileName> parse_temporary_name(const std::string& name)
{
    constexpr std::string_view MARKER = ".tmp-";
    if (name.empty() || name[0] != '.')
        return std::nullopt;
    auto dash = name.rfind('-');
    if (dash == std::string::npos)
        return std::nullopt;
    auto marker = name.rfind(MARKER, dash);
    if (marker == std::string::npos || marker < 2 || marker + MARKER.size() >= dash)
        return std::nullopt;
    pid_t pid = 0;
    unsigned number = 0;
    const char* pid_begin = name.data() + marker + MARKER.size();
    const char* pid_end = name.data() + dash;
    const char* number_end = name.data() + name.size();
    if (std::from_chars(pid_begin, pid_end, pid).ptr != pid_end
        || std::from_chars(pid_end + 1, number_end, number).ptr != number_end || pid <= 0)
        return std::nullopt;
    auto target = name.substr(1, marker - 1);
    if (temporary_name(target, pid, number) != name)
        return std::nullopt;
    return TemporaryFileName{ std::move(target), pid };
}

// Whether `path` has the append-only attribute (chattr +a): such a file takes no rename over it,
// and such a folder lets no name go, neither by rename nor by unlink, even for root. False where
// the filesystem does not tell.
bool is_append_only(const fs::path& path)
{
    struct statx info { };
    if (::statx(AT_FDCWD, path.empty() ? "." : path.c_str(), 0, 0, &info) != 0)
        return false;
    return (info.stx_attributes_mask & info.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// A name of our own next to the target; O_EXCL keeps two writers (or a leftover of a crash)
// apart. The files written this way are the data folder's, so a new one is the user's alone.
Result<TemporaryFile> create_next_to(const fs::path& target)
{
    // A temporary file there could be neither renamed into place nor removed, by no later start.
    if (is_append_only(target.parent_path()))
        return Error::from_errno("create a temporary file for " + target.filename().string(), EPERM);
    static std::atomic<unsigned> counter{ 0 };
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = target.parent_path() / temporary_name(target.filename().string(), ::getpid(), counter++);
        int fd = open_private_file(path, O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0)
            return TemporaryFile(fd, path);
        if (errno != EEXIST)
            return Error::from_errno("create a temporary file for " + target.filename().string());
    }
    return Error::from_errno("create a temporary file for " + target.filename().string(), EEXIST);
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& target)
{
    if (!write_fully(fd, bytes))
        return Error::from_errno("write " + target.filename().string());
    return {};
}

// The bytes in a temporary file next to `target`, flushed and closed, ready to be renamed.
Result<TemporaryFile> write_next_to(
    const fs::path& target, std::string_view bytes, std::optional<mode_t> mode)
{
    auto temporary = create_next_to(target);
    if (!temporary)
        return temporary.error();
    if (mode && ::fchmod(temporary->fd(), *mode) != 0)
        return Error::from_errno("keep the permissions of " + target.filename().string());
    if (auto written = write_all(temporary->fd(), bytes, target); !written)
        return written.error();
    if (::fsync(temporary->fd()) != 0)
        return Error::from_errno("flush " + target.filename().string());
    if (auto closed = temporary->close(); !closed)
        return closed.error();
    return temporary;
}

// Where a write of `path` goes: `path`, or for a symbolic link the file it leads to, also one
// that is not there yet and is then created; its folder must be there. A link is never replaced.
Result<fs::path> write_destination(const fs::path& path)
{
    // As many links as the kernel follows before it gives up with ELOOP.
    constexpr int MAX_LINKS = 40;
    const auto name = path.filename().string();
    std::error_code error;
    fs::path lead = path;
    for (int hop = 0; fs::is_symlink(lead, error); ++hop) {
        if (hop == MAX_LINKS)
            return Error::from_errno("write " + name, ELOOP);
        auto next = fs::read_symlink(lead, error);
        if (error)
            return Error::from_errno("write " + name, error.value());
        lead = lead.parent_path() / next;
    }
    if (lead == path)
        return path;
    // Canonical, so that the temporary file is made in the very folder the rename goes to.
    auto folder = fs::canonical(lead.has_parent_path() ? lead.parent_path() : ".", error);
    if (error)
        return Error::from_errno("write " + lead.string() + ", where " + name + " leads", error.value());
    return folder / lead.filename();
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing for readers.
void sync_folder(const fs::path& folder)
{
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Renames `from` to `to`, else `to`.1, `to`.2 ... (MAX_NAME_SUFFIX names), never over another
// file; `what` names the step for an error, given the name that failed.
template <typename Describe>
Result<fs::path> move_to_free_name(const fs::path& from, const fs::path& to, Describe what)
{
    fs::path name = to;
    for (std::size_t suffix = 1; suffix <= MAX_NAME_SUFFIX; ++suffix) {
        if (move_without_overwrite(from, name)) {
            sync_folder(to.parent_path());
            return name;
        }
        int error = errno;
        if (error != EEXIST)
            return Error::from_errno(what(name), error);
        name = to.string() + "." + std::to_string(suffix);
    }
    return Error::from_errno(what(to), EEXIST);
}

// The content of a regular file; `code` is the errno of a failure, 0 otherwise.
Result<std::string> read_regular_file(const fs::path& path, int& code)
{
    auto what = path.filename().string();
    auto failed = [&](const std::string& step, int error) {
        code = error;
        return Error::from_errno(step + " " + what, error);
    };
    code = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed("open", errno);
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* held) { ::close(*held); });

    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return failed("stat", errno);
    if (!S_ISREG(info.st_mode))
        return failed("read", EISDIR);
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return text;
        if (count > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        else if (errno != EINTR)
            return failed("read", errno);
    }
}

// remove_abandoned_temporary_files, only for the writes of `target` when one is given.
void remove_abandoned_temporary_files_named(const fs::path& folder, const std::optional<std::string>& target)
{
    for_each_file(folder, [&target](const fs::path& path) {
        auto name = parse_temporary_name(path.filename().string());
        if (!name || (target && name->target != *target))
            return;
        // Only ESRCH says that no process has the PID; EPERM is another user's running process.
        if (::kill(name->writer, 0) == 0 || errno != ESRCH)
            return;
        struct stat info { };
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(path.c_str());
    });
}

} // namespace

PreparedReplacement::PreparedReplacement(fs::path temporary, fs::path target)
    : m_temporary(std::move(temporary))
    , m_target(std::move(target))
{
}

PreparedReplacement::~PreparedReplacement()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

PreparedReplacement::PreparedReplacement(PreparedReplacement&& other) noexcept
    : m_temporary(std::exchange(other.m_temporary, {}))
    , m_target(std::move(other.m_target))
{
}

Result<void> PreparedReplacement::commit()
{
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return Error::from_errno("replace " + m_target.filename().string());
    m_temporary.clear();
    sync_folder(m_target.parent_path());
    return {};
}

Result<PreparedReplacement> prepare_replacement(const fs::path& path, std::string_view bytes)
{
    auto target = write_destination(path);
    if (!target)
        return target.error();

    struct stat existing { };
    bool exists = ::stat(target->c_str(), &existing) == 0;
    if (exists && ::access(target->c_str(), W_OK) != 0)
        return Error::from_errno("write " + target->filename().string());
    // Writable by appending, yet no rename may take its name.
    if (exists && is_append_only(*target))
        return Error::from_errno("replace " + target->filename().string(), EPERM);

    auto temporary = write_next_to(
        *target, bytes, exists ? std::optional<mode_t>(existing.st_mode & 07777) : std::nullopt);
    if (!temporary)
        return temporary.error();
    PreparedReplacement prepared(temporary->path(), *target);
    temporary->release();
    return prepared;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes)
{
    auto prepared = prepare_replacement(path, bytes);
    if (!prepared)
        return prepared.error();
    return prepared->commit();
}

Result<fs::path> write_new_file(const fs::path& path, std::string_view bytes)
{
    auto temporary = write_next_to(path, bytes, std::nullopt);
    if (!temporary)
        return temporary.error();
    auto moved = move_to_free_name(
        temporary->path(), path, [](const fs::path& name) { return "create " + name.filename().string(); });
    if (!moved)
        return moved.error();
    temporary->release();
    return moved;
}

Result<fs::path> move_to_new_name(const fs::path& from, const fs::path& to)
{
    return move_to_free_name(from, to, [&from](const fs::path& name) {
        return "move " + from.filename().string() + " to " + name.filename().string();
    });
}

void remove_abandoned_temporary_files(const fs::path& folder)
{
    remove_abandoned_temporary_files_named(folder, std::nullopt);
}

void remove_abandoned_temporary_files_of(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_symlink(file, error))
        return;
    auto target = write_destination(file);
    if (target)
        remove_abandoned_temporary_files_named(target->parent_path(), target->filename().string());
}

bool write_fully(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

Result<std::string> read_whole_file(const fs::path& path)
{
    int code = 0;
    return read_regular_file(path, code);
}

Result<std::optional<std::string>> read_file_if_present(const fs::path& path)
{
    int code = 0;
    auto text = read_regular_file(path, code);
    if (text)
        return std::optional<std::string>(std::move(*text));
    if (code == ENOENT)
        return std::optional<std::string>();
    return text.error();
}

} // namespace velmorin
