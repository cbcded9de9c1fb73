#pragma once

#include "common/result.h"
#include "modules/files/side_programs.h"
#include "platform/child_process.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

inline constexpr char const* ENGINE_NOT_FOUND
    = "Speech recognition engine binary not found. Please verify installation.";

// The prompt that primes the engine for a language setting; empty for languages without one.
std::string_view initial_prompt(std::string_view language);

// The physical core count clamped to 2..6, as one digit.
std::string engine_thread_count();

struct WhisperCommandInputs {
    std::filesystem::path model_path;
    std::filesystem::path wav_path;
    std::string threads;
    std::string prompt;
    std::string language;
    bool use_gpu = false;
};

// The engine's arguments, in the order it is given them.
std::vector<std::string> whisper_arguments(const WhisperCommandInputs& inputs);

// Finds `whisper-cuda` (use_gpu) or `whisper-cli` in the resource folder's bin folders and
// builds its command: run in its own folder, with the program's folders in PATH and in
// front of LD_LIBRARY_PATH. Fails with ENGINE_NOT_FOUND; never falls back to the other build.
Result<ChildSpec> build_whisper_command(
    const SideProgramFolders& folders, const Environment& inherited, const WhisperCommandInputs& inputs);

} // namespace velmorin
