#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"
#include "lib/command_table.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmorin {

// Commands that reach outside the program's own data. None replies an error of its own:
// failures are ignored, or for the server log become the reply text.

// The names of the capture devices, sorted, each once; read on a thread of its own, as the
// audio service may be slow to answer or not answer at all.
void get_audio_devices(const CommandCall& call, AppHandle& app, DeferredReply reply);
// Two chimes 550 ms apart, whatever the settings say; replies before either sounds.
Result<Json> play_chime_test(const CommandCall& call, AppHandle& app);
// `enabled`: bool. Writes or removes the login entry for the running executable.
Result<Json> toggle_autolaunch(const CommandCall& call, AppHandle& app);
// Opens the desktop's sound settings where this desktop has known ones.
Result<Json> open_mic_privacy_settings(const CommandCall& call, AppHandle& app);
Result<Json> open_logs_folder(const CommandCall& call, AppHandle& app);
// `maxLines`: optional count (100 when absent).
Result<Json> get_server_logs(const CommandCall& call, AppHandle& app);

// The last `max_lines` lines of logs/llama-server.log (all of it, unchanged, when it has no
// more), or the sentence that says why there is nothing to show.
std::string tail_server_log(std::optional<std::uint64_t> max_lines);

} // namespace velmorin
