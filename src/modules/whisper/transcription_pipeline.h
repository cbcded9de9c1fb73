#pragma once

// Everything that follows the end of one recording: preparation, speech engine, clean-up,
// style and model choice, polish, paste, and the latency line, history row and statistics.

#include "common/event_sink.h"
#include "modules/llm/polish.h"
#include "modules/whisper/speech_engine.h"
#include "modules/whisper/text_insertion.h"

#include <memory>

namespace velmorin {

struct AudioState;
class LlmServerManager;
class DesktopWindows;

// What a transcription run reaches outside itself. Copied into every transcription thread.
struct DictationServices {
    // Lives as long as the process.
    EventSink& events;
    // Null when no inference server is managed: the polish then runs one-shot.
    std::shared_ptr<LlmServerManager> llm_server;
    // The window in front, for the style choice and the statistics.
    std::shared_ptr<DesktopWindows> desktop_windows;
    TextInsertion insertion;
    SpeechEngineSetup engine = SpeechEngineSetup::for_this_program();
    PolishOptions polish;
};

// One whole run on the calling thread; every outcome leaves through events and the stores.
// Returns at once, touching nothing, when another run is in progress.
void process_recording(const DictationServices& services, AudioState& audio);

// Starts a detached thread that runs `process_recording` and returns at once.
void start_transcription_thread(DictationServices services, std::shared_ptr<AudioState> audio);

} // namespace velmorin
