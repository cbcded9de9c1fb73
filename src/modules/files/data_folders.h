#pragma once

#include <filesystem>
#include <functional>

namespace velmorin {

// Every file the program keeps lives in `.velmorin` in the profile folder ($HOME).
// Nothing is cached: each call checks again and creates missing folders. None of these fail.
std::filesystem::path data_dir();
std::filesystem::path logs_dir();
// Also moves `.gguf` files left in older places into the folder.
std::filesystem::path models_dir();

// The profile folder ($HOME); empty when unknown, so paths become relative.
std::filesystem::path profile_dir();
// The roaming application-data folder: $XDG_DATA_HOME, else ~/.local/share; empty when unknown.
std::filesystem::path roaming_app_data_dir();
// The older models folder inside the application's own roaming folder.
std::filesystem::path legacy_app_models_dir();

inline constexpr char const* APP_IDENTIFIER = "com.velmorin.app";

// Calls `visit` with each file directly in `folder`; a link counts as what it points to, so
// links to folders are left out. A failed listing stops quietly; unreadable entries are skipped.
void for_each_file(
    const std::filesystem::path& folder, const std::function<void(const std::filesystem::path&)>& visit);

// Renames `from` to `to` unless `to` exists; never overwrites. Returns whether it moved.
bool move_without_overwrite(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace velmorin
