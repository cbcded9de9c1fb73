/*
 * Plays the bundled chime MP3 at CHIME_GAIN on the default output device, and falls back to the
 * other output devices when that fails. play_chime runs this on a detached thread.
 */
#include "modules/audio/chime.h"

#include "platform/mp3_decoder.h"
#include "sounds/chime_mp3.h"

#include <chrono>
#include <thread>

namespace velmorin {

void play_sound(AudioDevices& devices, std::span<const unsigned char> mp3, float gain)
{
    auto default_device = devices.default_output_device();
    if (!default_device || !*default_device)
        return;
    auto sound = decode_mp3(mp3);
    if (!sound)
        return;
    for (float& sample : sound->samples)
        sample *= gain;

    // On failure, each other device with output channels is tried in listed order, the default
    // skipped by index, until one plays.
    if (devices.play(**default_device, *sound))
        return;
    auto listed = devices.list_devices();
    if (!listed)
        return;
    for (const AudioDevice& device : *listed) {
        if (device.max_output_channels == 0 || device.index == (*default_device)->index)
            continue;
        if (devices.play(device, *sound))
            return;
    }
}

void play_chime_sound()
{
    play_sound(system_audio_devices(), sounds::CHIME_MP3, CHIME_GAIN);
}

void play_chime()
{
    try {
        std::thread(play_chime_sound).detach();
    } catch (const std::system_error&) {
        // No thread, no chime: the recording goes on without it.
    }
}

void play_chime_twice()
{
    play_chime();
    // Each chime plays on its own thread, so the 550 ms separates the two starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    play_chime();
}

} // namespace velmorin
