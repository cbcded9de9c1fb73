#pragma once

#include "common/event_sink.h"
#include "common/result.h"
#include "modules/audio/audio_state.h"

#include <memory>

namespace velmorin {

// Starts the level thread ("audio-volume" to `events`) and then the capture thread on the
// system's audio devices, reading `input_device` from the settings every 3 s. Both run for the
// rest of the program, so `events` must too. Fails only when a thread cannot be started.
Result<void> spawn_audio_threads(EventSink& events, std::shared_ptr<AudioState> state);

} // namespace velmorin
