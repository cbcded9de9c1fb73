#include "modules/files/stored_file.h"

#include <cstdio>

namespace velmorin {

Result<void> keep_unreadable_file(
    const std::filesystem::path& file, const std::optional<UnreadableFile>& unreadable)
{
    if (!unreadable)
        return {};
    auto name = file.filename().string();
    auto copy = file.parent_path() / (name + ".corrupt");
    auto kept = unreadable->bytes ? write_new_file(copy, *unreadable->bytes) : move_to_new_name(file, copy);
    if (!kept)
        return kept.error();
    std::fprintf(stderr, "settings: %s could not be read (%s); its old content is kept in %s\n", name.c_str(),
        unreadable->reason.c_str(), kept->filename().c_str());
    return {};
}

} // namespace velmorin
