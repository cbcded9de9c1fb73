#pragma once

// Finding llama-server and llama-cli beside the program, and the environment they run with.

#include "platform/child_process.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

struct LlamaFolders {
    // E: the running executable's folder; empty when unknown.
    std::filesystem::path executable_dir;
    // R: the application's resource folder (the executable's folder when installed).
    std::filesystem::path resource_dir;
    // S: the side programs of a source checkout, relative to the working folder.
    std::filesystem::path development_bin = "bin";

    static LlamaFolders of_this_process();
};

// The engine's shared library; beside the program it marks a complete bundle.
inline constexpr char const* LLAMA_LIBRARY = "libllama.so";

struct LlamaProgram {
    std::filesystem::path program;
    std::filesystem::path folder;
    // Found with the engine's library beside it (first pass).
    bool complete_bundle = false;
};

// Six candidates: R/bin and R/../../bin and S under the target-triple name, E under the plain
// and then the triple name, R/../../bin under the plain name. The first candidate with the
// library beside it wins; else the first that exists. `on_second_pass` sees each candidate of
// the second pass before it is tested.
std::optional<LlamaProgram> locate_llama_binary(const LlamaFolders& folders, std::string_view plain_name,
    const std::function<void(const std::filesystem::path&)>& on_second_pass = {});

// The child's PATH: E, S, R/bin, R/../../bin and the program folder (those that exist) in front
// of the inherited PATH, then the program folder's vulkan-fallback.
std::string build_llama_path(
    const LlamaFolders& folders, const std::filesystem::path& program_folder, const Environment& inherited);

// The inherited environment with that PATH and the same folders in front of LD_LIBRARY_PATH.
Environment llama_environment(
    const LlamaFolders& folders, const std::filesystem::path& program_folder, Environment inherited);

} // namespace velmorin
