/*
 * Finds, creates and tidies the program's private data folder under the profile folder, and
 * renames an older folder into its place. Every accessor calls data_dir again, so each call
 * repeats the rename check and the folder creation and caches nothing. models_dir also gathers
 * stray .gguf files into the models folder. Permissions are tightened by tighten, which
 * tighten_data_folder applies to the data folder, its folders and their files.
 */
#include "modules/files/data_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

bool exists_quietly(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// Returns quietly on any failure other than a missing parent, such as EEXIST or EACCES; callers
// hand back the path either way.
void ensure_folder(const fs::path& path)
{
    // One call where the folder is there or only it is missing: each dictation makes the
    // temporary folder again.
    if (::mkdir(path.c_str(), PRIVATE_FOLDER_MODE) == 0 || errno != ENOENT)
        return;
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    // A folder another thread just made counts as made.
    ::mkdir(path.c_str(), PRIVATE_FOLDER_MODE);
}

// Group and other access taken away; links and what they lead to are left alone.
void tighten(const fs::path& path)
{
    // Example: a file of mode 0644 has 044 in the group and other bits, so it becomes 0600, and
    // 0755 becomes 0700. The 07700 mask keeps only the owner bits and the setuid, setgid and
    // sticky bits.
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0)
        return;
    ::chmod(path.c_str(), info.st_mode & 07700);
}

// The match is case-sensitive and needs a non-empty stem: "a.gguf" passes, while "a.GGUF" and a
// bare ".gguf" do not.
bool has_gguf_extension(const fs::path& name)
{
    auto text = name.filename().string();
    auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    return text.compare(dot + 1, std::string::npos, "gguf") == 0;
}

// A name already taken in the models folder makes the rename fail, so that file stays where it is
// and is tried again on the next call.
void move_gguf_files(const fs::path& from_folder, const fs::path& models)
{
    for_each_file(from_folder, [&](const fs::path& file) {
        if (has_gguf_extension(file))
            move_without_overwrite(file, models / file.filename());
    });
}

} // namespace

void for_each_file(const fs::path& folder, const std::function<void(const fs::path&)>& visit)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    // A failed step of the listing ends the loop, so later entries are not visited.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return;
        std::error_code entry_error;
        // is_regular_file follows links, so a link to a file is visited and a link to a folder is
        // not.
        if (!it->is_regular_file(entry_error) || entry_error)
            continue;
        visit(it->path());
    }
}

bool move_without_overwrite(const fs::path& from, const fs::path& to)
{
    // Plain rename() would replace an existing target.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

void make_private_file(const fs::path& file)
{
    struct stat info { };
    // lstat also finds a dangling link, which is then kept and not replaced; tighten leaves links
    // as they are.
    if (::lstat(file.c_str(), &info) == 0) {
        tighten(file);
        return;
    }
    int fd = open_private_file(file, O_WRONLY | O_CREAT);
    if (fd >= 0)
        ::close(fd);
}

int open_private_file(const fs::path& file, int flags)
{
    // O_CLOEXEC keeps the descriptor from passing into programs started later. The mode applies
    // only when O_CREAT actually creates the file.
    return ::open(file.c_str(), flags | O_CLOEXEC, PRIVATE_FILE_MODE);
}

void tighten_data_folder()
{
    auto data = data_dir();
    tighten(data);
    for (auto folder : { data, data / "logs", data / "models", data / "temp" }) {
        tighten(folder);
        for_each_file(folder, tighten);
    }
}

fs::path profile_dir()
{
    const char* home = std::getenv("HOME");
    // With HOME unset or empty the result is empty, and data_dir becomes ".velmorin" relative to
    // the working folder.
    if (!home || !*home)
        return {};
    return home;
}

fs::path roaming_app_data_dir()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home)
        return data_home;
    auto profile = profile_dir();
    if (profile.empty())
        return {};
    return profile / ".local" / "share";
}

fs::path legacy_app_models_dir()
{
    auto roaming = roaming_app_data_dir();
    if (roaming.empty())
        return {};
    return roaming / APP_IDENTIFIER / "models";
}

fs::path data_dir()
{
    auto base = profile_dir();
    auto earlier = base / ".vornaskeli-models";
    auto current = base / ".velmorin";
    // The older folder is renamed only when the current one is absent; a failed rename is ignored,
    // and ensure_folder then creates an empty current folder.
    if (exists_quietly(earlier) && !exists_quietly(current))
        move_without_overwrite(earlier, current);
    ensure_folder(current);
    return current;
}

fs::path logs_dir()
{
    auto logs = data_dir() / "logs";
    ensure_folder(logs);
    return logs;
}

fs::path temp_dir()
{
    auto temp = data_dir() / "temp";
    ensure_folder(temp);
    return temp;
}

fs::path models_dir()
{
    auto data = data_dir();
    auto models = data / "models";
    ensure_folder(models);
    move_gguf_files(data, models);
    auto legacy = legacy_app_models_dir();
    if (!legacy.empty() && exists_quietly(legacy))
        move_gguf_files(legacy, models);
    return models;
}

} // namespace velmorin
