/*
 * Gathers from the application handle what a transcription run uses, and starts that run on its
 * own thread.
 */
#include "lib/dictation_services.h"

namespace velmorin {

DictationServices dictation_services(AppHandle& app)
{
    // The handle's desktop must be set; its windows serve both window lookup and text insertion.
    const Desktop& desktop = *app.desktop;
    return DictationServices{
        .events = app.events,
        .llm_server = app.llm_server,
        .desktop_windows = desktop.windows,
        .insertion
        = TextInsertion{ .clipboard = desktop.clipboard, .keys = desktop.keys, .windows = desktop.windows },
        .engine = SpeechEngineSetup::for_this_program(),
        .polish = PolishOptions{},
    };
}

void start_transcription_thread(AppHandle& app, std::shared_ptr<AudioState> audio)
{
    start_transcription_thread(dictation_services(app), std::move(audio));
}

} // namespace velmorin
