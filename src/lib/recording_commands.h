#pragma once

// Starting and stopping a recording by hand (the overlay's click), and the start and stop
// work that the shortcut shares with them.

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

#include <memory>

namespace velmorin {

struct AudioState;

// Both need the managed `audioState` and reply null.
Result<Json> start_recording(const CommandCall& call, AppHandle& app);
// Does nothing when no recording runs; otherwise starts its transcription without waiting.
Result<Json> stop_recording(const CommandCall& call, AppHandle& app);
// A window shows the microphone's level: "audio-volume" also goes out outside a recording for
// the next few seconds (LEVEL_WATCH_LEASE); the window renews this while its meter is open.
Result<Json> watch_audio_level(const CommandCall& call, AppHandle& app);

// The window in front becomes the paste target, unless there is none or it is the overlay:
// then the previous target stays.
void remember_target_window(AppHandle& app, AudioState& audio);
// Sets the recording flag, empties the buffer and emits "hotkey-pressed".
void begin_recording(AppHandle& app, AudioState& audio);
// Emits "hotkey-released" and starts the transcription thread; for the one stop that found
// the recording flag set.
void finish_recording(AppHandle& app, std::shared_ptr<AudioState> audio);

} // namespace velmorin
