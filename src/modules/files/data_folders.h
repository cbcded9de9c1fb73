#pragma once

#include <filesystem>
#include <functional>
#include <sys/types.h>

namespace velmorin {

// Every file the program keeps lives in `.velmorin` in the profile folder ($HOME), readable by
// the user alone: its folders are created 0700 and its files 0600, whatever the umask, which
// other files of the program (an update's program folder) still follow.
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

// Nothing is cached: each call checks again and creates missing folders. None of these fail.
std::filesystem::path data_dir();
std::filesystem::path logs_dir();
// Also moves `.gguf` files left in older places into the folder.
std::filesystem::path models_dir();
// Recordings and prompt files while they are in use.
std::filesystem::path temp_dir();

// The profile folder ($HOME); empty when unknown, so paths become relative.
std::filesystem::path profile_dir();
// The roaming application-data folder: $XDG_DATA_HOME, else ~/.local/share; empty when unknown.
std::filesystem::path roaming_app_data_dir();
// The older models folder inside the application's own roaming folder.
std::filesystem::path legacy_app_models_dir();

inline constexpr char const* APP_IDENTIFIER = "com.velmorin.app";

// Creates the file empty with PRIVATE_FILE_MODE when it is missing, else takes group and other
// access away from it; a link is left as it is. For files that others then open by name, such
// as a database whose journal files copy its mode.
void make_private_file(const std::filesystem::path& file);

// Opens a data-folder file with `flags` (O_CREAT among them), a new one with PRIVATE_FILE_MODE;
// -1 with errno on failure.
int open_private_file(const std::filesystem::path& file, int flags);

// Takes group and other access away from the data folder, its folders and the files directly in
// them: what an older version or another umask left open. Once, at start-up.
void tighten_data_folder();

// Calls `visit` with each file directly in `folder`; a link counts as what it points to, so
// links to folders are left out. A failed listing stops quietly; unreadable entries are skipped.
void for_each_file(
    const std::filesystem::path& folder, const std::function<void(const std::filesystem::path&)>& visit);

// Renames `from` to `to` unless `to` exists; never overwrites. Returns whether it moved.
bool move_without_overwrite(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace velmorin
