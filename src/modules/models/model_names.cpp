/*
 * Turns a speech model size into a file name and a path in a folder, giving none when the name
 * would not be a single plain path component.
 */
#include "modules/models/model_names.h"

namespace velmorin {

bool is_plain_path_component(std::string_view name)
{
    // The explicit length of 3 keeps the NUL inside the set of searched characters.
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> whisper_model_file_name(std::string_view model_size)
{
    auto name = "ggml-" + std::string(model_size) + ".bin";
    if (!is_plain_path_component(name))
        return std::nullopt;
    return name;
}

std::optional<std::filesystem::path> whisper_model_path(
    const std::filesystem::path& folder, std::string_view model_size)
{
    auto name = whisper_model_file_name(model_size);
    if (!name)
        return std::nullopt;
    return folder / *name;
}

} // namespace velmorin
