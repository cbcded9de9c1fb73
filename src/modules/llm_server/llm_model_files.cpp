/*
 * Turns a model name into a file name, then searches the model folders in a fixed order for the
 * first regular file large enough to be a model.
 */
#include "modules/llm_server/llm_model_files.h"

#include "modules/files/data_folders.h"
#include "modules/models/model_names.h"

#include <system_error>

namespace fs = std::filesystem;

namespace velmorin {

std::optional<std::string> llm_model_file_name(std::string_view model)
{
    if (!is_plain_path_component(model))
        return std::nullopt;
    return std::string(model);
}

std::optional<fs::path> find_llm_model_path(std::string_view model)
{
    auto name = llm_model_file_name(model);
    if (!name)
        return std::nullopt;
    fs::path folders[] = { models_dir(), data_dir(), legacy_app_models_dir() };
    for (const auto& folder : folders) {
        // An empty folder path is skipped, so an unknown folder tests nothing.
        if (folder.empty())
            continue;
        auto candidate = folder / *name;
        std::error_code error;
        auto status = fs::status(candidate, error);
        // The status follows links; a link to a folder, or one that points nowhere, moves on to
        // the next folder.
        if (error || !fs::is_regular_file(status))
            continue;
        auto size = fs::file_size(candidate, error);
        // A file that is too small does not end the search, because a later folder can still
        // match.
        if (!error && size >= MIN_LLM_MODEL_BYTES)
            return candidate;
    }
    return std::nullopt;
}

} // namespace velmorin
