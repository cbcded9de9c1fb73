#pragma once

// What a dictation reaches of the running application, and starting one for it.

#include "lib/app_handle.h"
#include "modules/whisper/transcription_pipeline.h"

#include <memory>

namespace velmorin {

// The application's events, inference server and desktop, as a transcription run needs them.
DictationServices dictation_services(AppHandle& app);

// Starts the transcription thread of a finished recording and returns at once.
void start_transcription_thread(AppHandle& app, std::shared_ptr<AudioState> audio);

} // namespace velmorin
