#pragma once

// What a release puts in its folder. The marker file at the folder's top lists, one a line,
// the top-level names the release put there, itself included; what lies below them (the
// engines in bin/) is not looked at. An update replaces the program's folder only while it
// holds nothing else, so that no file of the user's goes with it.

#include "common/result.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmorin {

// Marks a folder as unpacked from a release package, and lists what that release put there.
constexpr std::string_view RELEASE_MARKER = ".velmorin-release";

// A package may hold its release in this one folder at its top, so that unpacking it anywhere
// makes a folder of its own.
constexpr std::string_view RELEASE_FOLDER = "velmorin";

// The names the marker of `folder` lists. An empty marker, as every release wrote before the
// marker listed anything, stands for what those releases held. None when the marker is
// missing or not a plain file.
std::optional<std::set<std::string>> read_release_marker(const std::filesystem::path& folder);

// The first top-level entry of the program's folder, by name, that is neither in `listed` (its
// marker's names) nor one of its update settings (update_settings.h); none when the folder
// holds nothing else. An error when the folder cannot be listed.
Result<std::optional<std::string>> foreign_entry(
    const std::filesystem::path& folder, const std::set<std::string>& listed);

// Removes `folder`, which held a release, only while it holds nothing but that release and its
// update settings: anything else there may be the user's. Otherwise it stays, and the log names
// the folder as `what` ("the previous version's folder") and says where it is.
void remove_release_folder(const std::filesystem::path& folder, std::string_view what);

// A package unpacked into `folder`: its marker lists exactly its top-level entries.
Result<void> check_release_folder(const std::filesystem::path& folder);

} // namespace velmorin
