#pragma once

#include "common/result.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmorin {

// Beside the executable; replaces the built-in `endpoints` and `pubkey` and may name a CA file.
// Writing there needs the rights that replacing the program needs, so it opens nothing new.
constexpr std::string_view UPDATE_SETTINGS_FILE = "updater.json";

struct UpdateSettings {
    // The update document's HTTPS address; empty when updates are not configured.
    std::string endpoint;
    // The minisign public key file, Base64-encoded as a whole.
    std::string pubkey;
    // Trusted in place of the system's authorities; relative to the program's folder.
    std::optional<std::filesystem::path> ca_file;
};

// The manifest's `updater` object (JSON text), then `updater.json` in `program_dir` when present.
Result<UpdateSettings> load_update_settings(
    std::string_view manifest_settings, const std::filesystem::path& program_dir);

// The top-level entries of `program_dir` that its update settings bring: `updater.json`, and the
// CA file it names by a relative path without `..`, or the folder that holds it while that holds
// nothing else. No release carries them, and an update does not carry them into the new folder.
std::set<std::string> update_settings_entries(const std::filesystem::path& program_dir);

} // namespace velmorin
