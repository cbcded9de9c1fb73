/*
 * Maps a model size name to its whisper model file name, and to its path inside a folder.
 */
#include "modules/system/model_names.h"

namespace velmorin {

std::optional<std::string> whisper_model_file_name(std::string_view model_size)
{
    // Empty, ".", ".." or a name with a slash, backslash or NUL gives no name; "small" gives
    // "ggml-small.bin".
    if (model_size.empty() || model_size == "." || model_size == ".."
        || model_size.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return std::nullopt;
    return "ggml-" + std::string(model_size) + ".bin";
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
