#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"
#include "modules/settings/app_config.h"

namespace velmorin {

// The page's settings and statistics commands. The two that write config.json announce the
// record with "config-updated" once it is stored, and reply the error of a write that failed.

// The current settings, in config.json's form.
Result<Json> get_config(const CommandCall& call, AppHandle& app);
// `config`: the whole record (object or array); a bad one fails and changes nothing.
Result<Json> save_config(const CommandCall& call, AppHandle& app);
// Back to the defaults, keeping the chosen models, the GPU choice and the onboarding state.
Result<Json> reset_settings(const CommandCall& call, AppHandle& app);
// The statistics record (load_stats).
Result<Json> get_stats(const CommandCall& call, AppHandle& app);

// Reads the `config` argument; the error's message is the reason for the invalid-args text.
Result<AppConfig> parse_config_value(const Json& value);

// Writes config.json and then tells the windows. A failed write tells nobody and is the error,
// "The settings were not saved: " and the reason.
[[nodiscard]] Result<void> store_and_announce(AppHandle& app, const AppConfig& config);

// The defaults, with the five members a reset keeps taken from `current`.
AppConfig settings_after_reset(const AppConfig& current);

} // namespace velmorin
