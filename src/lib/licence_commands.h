#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

#include <filesystem>

namespace velmorin {

// The language-model licence commands and the server warm-up.
Result<Json> warm_llm(const CommandCall& call, AppHandle& app);
Result<Json> get_model_licence_status(const CommandCall& call, AppHandle& app);
// `modelName`: text.
Result<Json> accept_model_licence(const CommandCall& call, AppHandle& app);
// `modelName`: text.
Result<Json> decline_model_licence(const CommandCall& call, AppHandle& app);
Result<Json> mark_licence_notice_seen(const CommandCall& call, AppHandle& app);
Result<Json> open_third_party_notices(const CommandCall& call, AppHandle& app);

// Opens THIRD_PARTY_NOTICES.txt of the given resource folder with the default handler.
Result<void> open_notices_file(const std::filesystem::path& resource_dir);

} // namespace velmorin
