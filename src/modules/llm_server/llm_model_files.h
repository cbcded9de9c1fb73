#pragma once

// Language-model files: where they may lie and what counts as one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// A shorter file is not a model (a broken download, a placeholder).
inline constexpr std::uintmax_t MIN_LLM_MODEL_BYTES = 52'428'800;

// The name as a file name, when it is one plain path component: not empty, no "/", "\" or NUL,
// not "." or "..". Any other name (from the settings or a command) names no model.
std::optional<std::string> llm_model_file_name(std::string_view model);

// The first of models/, the data folder and the older roaming models folder that holds a
// regular file of that name (links followed) of at least MIN_LLM_MODEL_BYTES. Reads the file
// system on every call; every error counts as a miss.
std::optional<std::filesystem::path> find_llm_model_path(std::string_view model);

} // namespace velmorin
