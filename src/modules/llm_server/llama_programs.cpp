/*
 * Finds a llama executable by testing six folder and file pairs in two passes, and builds the PATH
 * and environment its child runs with. locate_llama_binary prefers a candidate that has
 * LLAMA_LIBRARY beside it and otherwise takes the first one that exists. The folder it finds then
 * feeds build_llama_path and llama_environment, which both put the existing llama folders before
 * the inherited values.
 */
#include "modules/llm_server/llama_programs.h"

#include "modules/files/side_programs.h"

#include <array>
#include <vector>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

// In front of the inherited lists, in this order; a folder may stand twice (R equals E).
// Absolute, because the child starts in another folder than ours.
std::vector<fs::path> existing_llama_folders(const LlamaFolders& folders, const fs::path& program_folder)
{
    // Only the first two resource bin folders are used; they stand between S and the program
    // folder.
    const auto resource_bins = resource_bin_folders(folders.resource_dir);
    const fs::path in_order[] = { folders.executable_dir, folders.development_bin, resource_bins[0],
        resource_bins[1], program_folder };
    std::vector<fs::path> existing;
    for (const auto& folder : in_order) {
        if (path_exists(folder))
            existing.push_back(absolute_folder(folder));
    }
    return existing;
}

} // namespace

LlamaFolders LlamaFolders::of_this_process()
{
    auto own = side_program_folders();
    // development_bin stays the relative "bin", so it resolves against the working folder at each
    // test.
    return { own.executable_dir, own.resource_dir, "bin" };
}

std::optional<LlamaProgram> locate_llama_binary(const LlamaFolders& folders, std::string_view plain_name,
    const std::function<void(const fs::path&)>& on_second_pass)
{
    const std::string plain(plain_name);
    const std::string triple = triple_file_name(plain_name);
    const fs::path& e = folders.executable_dir;
    const fs::path& r = folders.resource_dir;
    const std::array<std::pair<fs::path, std::string>, 6> candidates{ {
        { r / "bin", triple },
        { r / ".." / ".." / "bin", triple },
        { folders.development_bin, triple },
        { e, plain },
        { e, triple },
        { r / ".." / ".." / "bin", plain },
    } };
    for (const auto& [folder, file] : candidates) {
        // Both files must be in the same folder. A program without the library matches only in the
        // second pass, which returns complete_bundle false.
        if (path_exists(folder / file) && path_exists(folder / LLAMA_LIBRARY))
            return LlamaProgram{ folder / file, folder, true };
    }
    for (const auto& [folder, file] : candidates) {
        // The callback runs before the test, so it sees every candidate up to the one found, or
        // all six on a miss.
        if (on_second_pass)
            on_second_pass(folder / file);
        if (path_exists(folder / file))
            return LlamaProgram{ folder / file, folder, false };
    }
    return std::nullopt;
}

std::string build_llama_path(
    const LlamaFolders& folders, const fs::path& program_folder, const Environment& inherited)
{
    // Each existing folder followed by the separator, so an empty inherited PATH leaves one at the end.
    std::string path_list;
    for (const auto& folder : existing_llama_folders(folders, program_folder))
        path_list += folder.native() + PATH_LIST_SEPARATOR;
    path_list += inherited_path_list(inherited);
    // The vulkan fallback comes after the inherited PATH, so folders the child inherits are
    // searched before it.
    append_vulkan_fallback(path_list, program_folder);
    return path_list;
}

Environment llama_environment(
    const LlamaFolders& folders, const fs::path& program_folder, Environment inherited)
{
    auto path_list = build_llama_path(folders, program_folder, inherited);
    // The folder list is computed again here, so the file system is read a second time.
    return side_program_environment(
        std::move(inherited), std::move(path_list), existing_llama_folders(folders, program_folder));
}

} // namespace velmorin
