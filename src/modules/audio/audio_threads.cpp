/*
 * Starts two detached audio threads that share `state`: first the level thread reporting to
 * `events`, then the capture loop, whose environment reads the input_device setting afresh on each
 * call.
 */
#include "modules/audio/audio_threads.h"

#include "modules/audio/capture.h"
#include "modules/audio/level_meter.h"
#include "modules/settings/app_config.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace velmorin {

Result<void> spawn_audio_threads(EventSink& events, std::shared_ptr<AudioState> state)
{
    try {
        std::thread(volume_loop, std::ref(events), state).detach();
        std::thread([state] {
            CaptureEnvironment environment{
                .devices = system_audio_devices(),
                .input_device_setting = [] { return load_config().input_device; },
                .pause =
                    [] {
                        // The pause always returns true, so the capture loop never ends.
                        std::this_thread::sleep_for(std::chrono::seconds(3));
                        return true;
                    },
            };
            capture_loop(state, environment);
        }).detach();
    } catch (const std::system_error& error) {
        return Error{ std::string("start the audio threads: ") + error.what() };
    }
    return {};
}

} // namespace velmorin
