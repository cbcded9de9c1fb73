#pragma once

// Finding the side programs installed beside the program (speech engine, inference server)
// and the environment they run with.

#include "platform/child_process.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

inline constexpr char const* TARGET_TRIPLE = "x86_64-unknown-linux-gnu";
// Separator of PATH and LD_LIBRARY_PATH.
inline constexpr char PATH_LIST_SEPARATOR = ':';

struct SideProgramFolders {
    // The folder of the running executable; empty when unknown.
    std::filesystem::path executable_dir;
    // The application's resource folder: the executable's folder for an installed program.
    std::filesystem::path resource_dir;
};

// The folders of this process. Empty paths (so candidates become relative to the current
// folder) when /proc/self/exe cannot be read.
SideProgramFolders side_program_folders();

// "whisper-cli" -> "whisper-cli-x86_64-unknown-linux-gnu".
std::string triple_file_name(std::string_view plain_name);

// `{resource}/bin` and `{resource}/../../bin`; ".." is kept as written, not resolved.
std::vector<std::filesystem::path> resource_bin_folders(const std::filesystem::path& resource_dir);

struct FoundProgram {
    std::filesystem::path program;
    std::filesystem::path folder;
};

// The first folder, in order, that holds the program under its target-triple name, or else
// under its plain name (what the engines' own builds produce). "Holds" means the path exists,
// following links; a folder of that name counts.
std::optional<FoundProgram> find_side_program(
    std::span<const std::filesystem::path> folders, std::string_view plain_name);

// The folder joined to the current folder when relative, so it names the same place after a
// child has changed folder. Empty, or when the current folder is unknown: unchanged.
std::filesystem::path absolute_folder(const std::filesystem::path& folder);

// Whether the file system reports the path (following links).
bool path_exists(const std::filesystem::path& path);

// The path as text, when it is valid UTF-8.
std::optional<std::string> path_text(const std::filesystem::path& path);
// The path as text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// Appends ":" (unless `path_list` is empty or already ends with one), then
// `{folder}/vulkan-fallback` with the folder made absolute. No existence test is made.
void append_vulkan_fallback(std::string& path_list, const std::filesystem::path& folder);

// The inherited PATH when it is set and valid UTF-8, else empty.
std::string inherited_path_list(const Environment& inherited);

// The PATH of the speech engine: the inherited PATH (when set and valid UTF-8), the bin
// folder, the resource folder, then the bin folder's vulkan-fallback, joined with ":";
// the folders made absolute.
std::string speech_engine_path(const Environment& inherited, const std::filesystem::path& bin_dir,
    const std::filesystem::path& resource_dir);

// `folders` (empty ones left out, the others made absolute) put in front of the inherited
// LD_LIBRARY_PATH, so a side program finds the shared libraries installed beside it.
std::string library_path_with(const Environment& inherited, std::span<const std::filesystem::path> folders);

// The program's own environment with PATH replaced by `path_list` and `library_folders` in
// front of LD_LIBRARY_PATH.
Environment side_program_environment(
    Environment inherited, std::string path_list, std::span<const std::filesystem::path> library_folders);

} // namespace velmorin
