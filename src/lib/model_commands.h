#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

namespace velmorin {

// The model commands of the page. None fails once its arguments are read: presence checks
// answer false for anything unreadable, and every download problem arrives as "download-error".

// `modelSize`: text. Whether the speech model is installed.
Result<Json> check_model_exists(const CommandCall& call, AppHandle& app);
// `modelSize`: text. Starts the speech model's download; replies null.
Result<Json> download_missing_model(const CommandCall& call, AppHandle& app);
// `modelName`: text. Whether the language model is installed.
Result<Json> check_llm_exists(const CommandCall& call, AppHandle& app);
// `modelType`, `modelName`: texts. Whether a file was removed.
Result<Json> delete_model(const CommandCall& call, AppHandle& app);
// `modelName`: text. Starts the language model's download behind its licence; replies null.
Result<Json> download_llm(const CommandCall& call, AppHandle& app);
// `modelName`: text, a download key. Asks that download to stop; replies null.
Result<Json> cancel_download(const CommandCall& call, AppHandle& app);

} // namespace velmorin
