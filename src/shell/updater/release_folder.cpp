/*
 * Decides whether a folder belongs to a release, using its marker file and its top-level names.
 * read_release_marker gives the names a release claims. foreign_entry and check_release_folder
 * compare those names with what top_level_names finds: the first also allows the update settings
 * entries, and the second demands an exact match. remove_release_folder deletes a folder only
 * after the marker reads and no foreign entry turns up. Each refusal or failure is logged to
 * stderr, and the folder stays.
 */
#include "shell/updater/release_folder.h"

#include "shell/updater/update_settings.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace velmorin {

namespace fs = std::filesystem;

namespace {

// What every release held before the marker listed it.
std::set<std::string> names_of_unlisted_releases()
{
    // These are four names, the marker among them, so a folder from such a release passes
    // check_release_folder only when it holds exactly these.
    return { std::string(RELEASE_FOLDER), "bin", "THIRD_PARTY_NOTICES.txt", std::string(RELEASE_MARKER) };
}

// The folder's top-level names, in order.
Result<std::vector<std::string>> top_level_names(const fs::path& folder)
{
    // A std::set returns the names sorted. set_symmetric_difference in check_release_folder needs
    // that, and it makes "first" in foreign_entry mean the alphabetically first name.
    std::set<std::string> names;
    std::error_code error;
    // The error code is tested before each step, so a listing failure ends the loop with the error
    // instead of a partial list.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    if (error)
        return Error{ "list " + folder.string() + ": " + error.message() };
    return std::vector<std::string>(names.begin(), names.end());
}

} // namespace

std::optional<std::set<std::string>> read_release_marker(const fs::path& folder)
{
    // A plain file, not a link to one: the folder was unpacked from a release package.
    const auto marker = folder / RELEASE_MARKER;
    std::error_code error;
    // symlink_status does not follow a link, so a link named like the marker counts as missing; an
    // error also gives a status that is not a regular file.
    if (!fs::is_regular_file(fs::symlink_status(marker, error)))
        return std::nullopt;
    std::ifstream in(marker);
    if (!in)
        return std::nullopt;
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        // Blank lines are skipped, so a marker holding only line breaks counts as empty.
        if (!line.empty())
            names.insert(line);
    }
    if (names.empty())
        return names_of_unlisted_releases();
    return names;
}

Result<std::optional<std::string>> foreign_entry(const fs::path& folder, const std::set<std::string>& listed)
{
    auto names = top_level_names(folder);
    if (!names)
        return names.error();
    const auto settings = update_settings_entries(folder);
    for (const auto& name : *names) {
        if (!listed.contains(name) && !settings.contains(name))
            return std::optional<std::string>(name);
    }
    return std::optional<std::string>();
}

void remove_release_folder(const fs::path& folder, std::string_view what)
{
    auto listed = read_release_marker(folder);
    if (!listed) {
        std::fprintf(stderr, "updater: left %s: it is not marked as Velmorin's folder\n", folder.c_str());
        return;
    }
    auto foreign = foreign_entry(folder, *listed);
    // A folder that cannot be listed is left rather than removed unchecked.
    if (!foreign) {
        std::fprintf(stderr, "updater: left %s: %s\n", folder.c_str(), foreign.error().message.c_str());
        return;
    }
    if (*foreign) {
        std::fprintf(stderr, "updater: %.*s holds files that are not Velmorin's (%s); it stays at %s\n",
            static_cast<int>(what.size()), what.data(), foreign->value().c_str(), folder.c_str());
        return;
    }
    std::error_code error;
    if (fs::remove_all(folder, error); error)
        std::fprintf(stderr, "updater: could not remove %s: %s\n", folder.c_str(), error.message().c_str());
}

Result<void> check_release_folder(const fs::path& folder)
{
    auto listed = read_release_marker(folder);
    if (!listed)
        return Error{ "The update package does not hold the file " + std::string(RELEASE_MARKER)
            + " that marks the program's folder." };
    auto names = top_level_names(folder);
    if (!names)
        return names.error();
    std::vector<std::string> differing;
    // Both ranges come sorted from std::set. Example: the folder holds {a, bin, marker} and the
    // marker lists {bin, marker, notes}; differing is {a, notes}, and the message names "a".
    std::set_symmetric_difference(
        names->begin(), names->end(), listed->begin(), listed->end(), std::back_inserter(differing));
    if (!differing.empty())
        return Error{ "The update package's file " + std::string(RELEASE_MARKER)
            + " does not list exactly what the package holds (" + differing.front() + ")." };
    return {};
}

} // namespace velmorin
