#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

namespace velmorin {

enum class DeleteModels { No, Yes };

// Back to a first run: downloads cancelled, the inference server stopped, default settings
// announced, history emptied, statistics, scratch recordings and logs gone; with models also
// every downloaded model and the licence choices. Every step runs: whatever resists deletion
// stays. The errors reported, after all steps, are settings that could not be written (then
// not announced) and a history that could not be emptied, since the user would otherwise
// believe them reset.
[[nodiscard]] Result<void> reset_app_data(AppHandle& app, DeleteModels delete_models);

// `deleteModels`: bool, required; without it nothing is reset.
Result<Json> reset_app_data(const CommandCall& call, AppHandle& app);

} // namespace velmorin
