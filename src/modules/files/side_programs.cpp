/*
 * Locates helper programs and builds the PATH and LD_LIBRARY_PATH they run with. find_side_program
 * searches the given folders in order. speech_engine_path and library_path_with build the two
 * lists, which side_program_environment writes into a copy of the inherited environment. Text for
 * PATH must be valid UTF-8, while library paths stay raw bytes.
 */
#include "modules/files/side_programs.h"

#include "platform/autostart.h"

#include <glib.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace velmorin {

SideProgramFolders side_program_folders()
{
    auto executable = current_executable();
    if (!executable)
        return {};
    // Both folders are the executable's own folder; when the executable is unknown the result is
    // default-constructed.
    return { executable->parent_path(), executable->parent_path() };
}

std::string triple_file_name(std::string_view plain_name)
{
    return std::string(plain_name) + "-" + TARGET_TRIPLE;
}

std::vector<fs::path> resource_bin_folders(const fs::path& resource_dir)
{
    return { resource_dir / "bin", resource_dir / ".." / ".." / "bin" };
}

fs::path absolute_folder(const fs::path& folder)
{
    if (folder.empty())
        return folder;
    std::error_code error;
    auto absolute = fs::absolute(folder, error);
    // On failure the folder is returned as given, so a relative path may remain.
    return error ? folder : absolute;
}

bool path_exists(const fs::path& path)
{
    struct stat info;
    // stat follows links: a dangling link counts as missing, while any existing entry, even a
    // folder, counts as found.
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::optional<FoundProgram> find_side_program(std::span<const fs::path> folders, std::string_view plain_name)
{
    for (const auto& folder : folders) {
        // Folder order comes first, then the target-suffixed name before the plain one; for "x"
        // the name "x-" followed by TARGET_TRIPLE is tried before "x".
        for (const auto& name : { triple_file_name(plain_name), std::string(plain_name) }) {
            if (path_exists(folder / name))
                return FoundProgram{ folder / name, folder };
        }
    }
    return std::nullopt;
}

std::optional<std::string> path_text(const fs::path& path)
{
    const std::string& bytes = path.native();
    // A path that is not valid UTF-8 gives none, and callers then put an empty string in its
    // place.
    if (!g_utf8_validate_len(bytes.data(), bytes.size(), nullptr))
        return std::nullopt;
    return bytes;
}

std::string path_text_lossy(const fs::path& path)
{
    const std::string& bytes = path.native();
    // Invalid bytes are replaced rather than refused. The returned std::string is built from the
    // buffer before g_autofree releases it.
    g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid;
}

void append_vulkan_fallback(std::string& path_list, const fs::path& folder)
{
    // A separator is added only between entries, never at the start or twice in a row.
    if (!path_list.empty() && path_list.back() != PATH_LIST_SEPARATOR)
        path_list += PATH_LIST_SEPARATOR;
    path_list += path_text_lossy(absolute_folder(folder) / "vulkan-fallback");
}

std::string inherited_path_list(const Environment& inherited)
{
    auto entry = inherited.find("PATH");
    if (entry == inherited.end())
        return {};
    // An inherited PATH that is not valid UTF-8 is dropped whole, not kept in part.
    return path_text(entry->second).value_or("");
}

std::string speech_engine_path(
    const Environment& inherited, const fs::path& bin_dir, const fs::path& resource_dir)
{
    // The order is the inherited PATH, the bin folder, the resource folder, then bin's
    // vulkan-fallback; earlier entries win a lookup.
    std::string path_list = inherited_path_list(inherited);
    if (!path_list.empty())
        path_list += PATH_LIST_SEPARATOR;
    path_list += path_text(absolute_folder(bin_dir)).value_or("");
    path_list += PATH_LIST_SEPARATOR;
    path_list += path_text(absolute_folder(resource_dir)).value_or("");
    append_vulkan_fallback(path_list, bin_dir);
    return path_list;
}

std::string library_path_with(const Environment& inherited, std::span<const fs::path> folders)
{
    // A library path is bytes to the loader, not text: nothing here needs to be UTF-8.
    std::string path_list;
    for (const auto& folder : folders) {
        if (folder.empty())
            continue;
        // Each folder ends with a separator. Example: folders a and b with an inherited "/usr/x"
        // give "/abs/a:/abs/b:/usr/x"; with nothing inherited the trailing separator is removed.
        path_list += absolute_folder(folder).native();
        path_list += PATH_LIST_SEPARATOR;
    }
    auto old = inherited.find("LD_LIBRARY_PATH");
    if (old != inherited.end() && !old->second.empty())
        return path_list + old->second;
    if (!path_list.empty())
        path_list.pop_back();
    return path_list;
}

Environment side_program_environment(
    Environment inherited, std::string path_list, std::span<const fs::path> library_folders)
{
    std::string library_path = library_path_with(inherited, library_folders);
    // An empty list leaves LD_LIBRARY_PATH untouched, so no empty variable is added. PATH is
    // always replaced.
    if (!library_path.empty())
        inherited["LD_LIBRARY_PATH"] = std::move(library_path);
    inherited["PATH"] = std::move(path_list);
    return inherited;
}

} // namespace velmorin
