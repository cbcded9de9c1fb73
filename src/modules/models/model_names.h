#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// Whether a name from the settings or a command can become a file name as it stands: one plain
// path component, so not empty, not "." or "..", and without "/", "\" or NUL.
bool is_plain_path_component(std::string_view name);

// "ggml-{model_size}.bin", but only when that is one plain path component: a size holding
// "/", "\" or NUL would name a file elsewhere, so it gives none and the model counts as
// missing. An empty or dotted size still names a harmless file that simply is not there.
std::optional<std::string> whisper_model_file_name(std::string_view model_size);

// The speech model's file in `folder`, under the same rule.
std::optional<std::filesystem::path> whisper_model_path(
    const std::filesystem::path& folder, std::string_view model_size);

} // namespace velmorin
