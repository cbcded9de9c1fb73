#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

namespace velmorin {

// Both look at the machine afresh on every call, keep nothing and never fail.

// The suggested setup for first-run: profile, models, reason, summary, GPU use.
Result<Json> get_hardware_recommendation(const CommandCall& call, AppHandle& app);
// [dedicated, description] of the graphics probe.
Result<Json> check_gpu_availability(const CommandCall& call, AppHandle& app);

} // namespace velmorin
