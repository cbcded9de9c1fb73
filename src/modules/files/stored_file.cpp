#include "modules/files/stored_file.h"

#include "modules/files/data_folders.h"

#include <algorithm>
#include <cstdio>

namespace velmorin {

namespace fs = std::filesystem;

namespace {

// Whether `name` is one that keep_unreadable_file gives a copy of `first`: it, or it and .N.
bool is_copy_name(const std::string& name, const std::string& first)
{
    if (name == first)
        return true;
    if (!name.starts_with(first + ".") || name.size() == first.size() + 1)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(first.size()) + 1, name.end(),
        [](char c) { return c >= '0' && c <= '9'; });
}

// The copy beside `copy` (one of its numbered names) that holds `bytes`, when there is one: a
// damaged file that comes back unchanged (a refused rewrite, a restored backup) is kept once.
std::optional<fs::path> copy_holding(const fs::path& copy, const std::string& bytes)
{
    std::optional<fs::path> found;
    const auto first = copy.filename().string();
    for_each_file(copy.parent_path(), [&](const fs::path& path) {
        std::error_code error;
        if (found || !is_copy_name(path.filename().string(), first)
            || !fs::is_regular_file(fs::symlink_status(path, error))
            || fs::file_size(path, error) != bytes.size())
            return;
        auto content = read_whole_file(path);
        if (content && *content == bytes)
            found = path;
    });
    return found;
}

// The bytes in a copy of their own, unless a copy holds them already.
Result<fs::path> keep_bytes(const fs::path& copy, const std::string& bytes)
{
    if (auto earlier = copy_holding(copy, bytes))
        return *earlier;
    return write_new_file(copy, bytes);
}

} // namespace

Result<void> keep_unreadable_file(const fs::path& file, const std::optional<UnreadableFile>& unreadable)
{
    if (!unreadable)
        return {};
    auto name = file.filename().string();
    auto copy = file.parent_path() / (name + ".corrupt");
    auto kept = unreadable->bytes ? keep_bytes(copy, *unreadable->bytes) : move_to_new_name(file, copy);
    if (!kept)
        return kept.error();
    std::fprintf(stderr, "settings: %s could not be read (%s); its old content is kept in %s\n", name.c_str(),
        unreadable->reason.c_str(), kept->filename().c_str());
    return {};
}

Result<void> replace_stored_file(
    const fs::path& file, const std::optional<UnreadableFile>& unreadable, std::string_view bytes)
{
    // A file that cannot be read is moved aside first: its name is then free, and its permission
    // bits are not the new file's.
    if (!unreadable || !unreadable->bytes) {
        if (auto kept = keep_unreadable_file(file, unreadable); !kept)
            return kept.error();
        return write_file_atomically(file, bytes);
    }
    auto prepared = prepare_replacement(file, bytes);
    if (!prepared)
        return prepared.error();
    if (auto kept = keep_unreadable_file(file, unreadable); !kept)
        return kept.error();
    return prepared->commit();
}

} // namespace velmorin
