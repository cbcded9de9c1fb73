#pragma once

#include "common/result.h"
#include "modules/audio/audio_state.h"
#include "platform/audio_devices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velmorin {

// Whether the endpoint records: it has a capture direction with at least one configuration.
bool is_capture_device(const AudioDevice& device);

// The device the `input_device` setting names: "Default" (exactly) is the system's default
// capture device, any other text the first capture device of that name in the system's order
// (a nameless device counts as named ""). None when there is no such device.
Result<std::optional<AudioDevice>> choose_input_device(
    AudioDevices& devices, const std::string& input_device);

// One packet of interleaved floats from the stream thread: mixes each frame to mono, appends
// the mono samples while a recording runs (only if the sample lock is free at once; a busy
// lock drops the packet), and sets the level from the packet's loudness. Never waits.
void capture_callback(AudioState& state, std::uint16_t channels, std::span<const float> interleaved);

struct CaptureEnvironment {
    AudioDevices& devices;
    // The `input_device` setting, read afresh on each call.
    std::function<std::string()> input_device_setting;
    // The pause between retries and between looks at the setting (3 s in the program).
    // Returning false ends the loop; the program's pause never does.
    std::function<bool()> pause;
};

// The capture thread's body: keeps one input stream open on the configured device, retries
// while it cannot, reopens at once when the setting changes, and chooses again after a pause
// when the stream ends on its own.
void capture_loop(std::shared_ptr<AudioState> state, const CaptureEnvironment& environment);

} // namespace velmorin
