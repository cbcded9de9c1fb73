/*
 * Starts and stops a recording from the page's commands, using the same steps as the shortcut. A
 * start remembers the paste target, sets the recording flag and clears the sample buffer. A stop
 * clears the flag atomically, and only the caller that found it set hands the shared audio state
 * to a transcription thread. A chime plays only when the stored settings ask for one. Each command
 * fails first when no audio state is registered.
 */
#include "lib/recording_commands.h"

#include "lib/command_args.h"
#include "lib/dictation_services.h"
#include "modules/audio/audio_state.h"
#include "modules/audio/level_meter.h"
#include "modules/settings/app_config.h"

namespace velmorin {

void remember_target_window(AppHandle& app, AudioState& audio)
{
    const WindowHandle window = app.desktop->windows->foreground_window();
    // An unknown overlay handle (0) never equals a real window, so the window counts.
    if (window == 0 || window == app.windows->native_handle(PILL_WINDOW))
        return;
    // Only the assignment is made under the lock; the foreground query above runs without it.
    std::lock_guard lock(audio.target_window_mutex);
    audio.target_window = window;
}

void begin_recording(AppHandle& app, AudioState& audio)
{
    // The atomic exchange sets the flag in one step; its previous value is not used here.
    audio.is_recording.exchange(true);
    {
        std::lock_guard lock(audio.samples_mutex);
        // The buffer is emptied under its mutex before "hotkey-pressed" goes out.
        audio.samples.clear();
    }
    app.events.emit("hotkey-pressed", nullptr);
}

void finish_recording(AppHandle& app, std::shared_ptr<AudioState> audio)
{
    // The release event goes out before the thread starts, and the shared_ptr keeps the audio
    // state alive for that thread.
    app.events.emit("hotkey-released", nullptr);
    start_transcription_thread(app, std::move(audio));
}

Result<Json> start_recording(const CommandCall& call, AppHandle& app)
{
    if (!app.audio_state)
        return state_not_registered("audioState", call.name);
    if (load_config().dictation_sounds)
        app.play_chime();
    remember_target_window(app, *app.audio_state);
    begin_recording(app, *app.audio_state);
    return Json(nullptr);
}

Result<Json> watch_audio_level(const CommandCall& call, AppHandle& app)
{
    if (!app.audio_state)
        return state_not_registered("audioState", call.name);
    // Each call moves the watch's end to LEVEL_WATCH_LEASE past now, so the level stops once the
    // calls stop.
    app.audio_state->watch_level_until(std::chrono::steady_clock::now() + LEVEL_WATCH_LEASE);
    return Json(nullptr);
}

Result<Json> stop_recording(const CommandCall& call, AppHandle& app)
{
    if (!app.audio_state)
        return state_not_registered("audioState", call.name);
    // Of this stop and a release of the shortcut, only the first to find the flag set ends
    // the recording.
    if (!app.audio_state->is_recording.exchange(false))
        return Json(nullptr);
    if (load_config().dictation_sounds)
        app.play_chime();
    // Passing app.audio_state by value copies the shared_ptr, so the transcription thread shares
    // ownership of the state.
    finish_recording(app, app.audio_state);
    return Json(nullptr);
}

} // namespace velmorin
