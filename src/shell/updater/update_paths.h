#pragma once

// What an update makes beside the program's folder: names ".NAME.KIND-TOKEN", NAME being the
// folder's and TOKEN one random token per update, so that none is a name the user gave
// something. The update record names nothing else.

#include "shell/updater/update_record.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmorin {

struct UpdatePaths {
    std::filesystem::path download;
    std::filesystem::path unpacked; // the package as unpacked
    std::filesystem::path release; // the new folder; after the swap, the old one
    std::filesystem::path aside; // the old folder where the file system cannot exchange
};

// A fresh token: 16 lowercase hexadecimal digits.
std::string new_update_token();
// Whether `token` has the form new_update_token gives.
bool is_update_token(std::string_view token);

// The paths one update with `token` makes beside `program_dir`.
UpdatePaths update_paths(const std::filesystem::path& program_dir, std::string_view token);

// As the update record lists them.
UpdateLeftovers recorded_leftovers(const UpdatePaths& paths);

} // namespace velmorin
