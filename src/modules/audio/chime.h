#pragma once

#include "platform/audio_devices.h"

#include <span>

namespace velmorin {

inline constexpr float CHIME_GAIN = 0.55f;

// Starts a thread that plays the chime and returns at once. Every failure is silence.
void play_chime();

// Plays the chime on this thread and returns when it has finished (or at once when it cannot).
void play_chime_sound();

// The test sound: a chime, and another one 550 ms after the first began. Blocks for 550 ms.
void play_chime_twice();

// Decodes the MP3, scales it by `gain` and plays it on the default output device, or when that
// cannot be opened on the first other output device that can. Silent when there is no default
// output device, no device opens or the sound does not decode.
void play_sound(AudioDevices& devices, std::span<const unsigned char> mp3, float gain);

} // namespace velmorin
