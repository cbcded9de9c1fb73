#include "modules/audio/capture.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace velmorin {

bool is_capture_device(const AudioDevice& device)
{
    return device.max_input_channels > 0;
}

Result<std::optional<AudioDevice>> choose_input_device(AudioDevices& devices, const std::string& input_device)
{
    if (input_device == "Default")
        return devices.default_input_device();
    auto listed = devices.list_devices();
    if (!listed)
        return listed.error();
    for (const AudioDevice& device : *listed) {
        if (is_capture_device(device) && device.name.value_or("") == input_device)
            return std::optional<AudioDevice>(device);
    }
    return std::optional<AudioDevice>();
}

void capture_callback(AudioState& state, std::uint16_t channels, std::span<const float> interleaved)
{
    if (channels == 0)
        return;
    std::unique_lock lock(state.samples_mutex, std::defer_lock);
    bool appending = state.is_recording.load() && lock.try_lock();

    float sum_of_squares = 0.0f;
    std::size_t frames = 0;
    for (std::size_t offset = 0; offset < interleaved.size(); offset += channels) {
        std::size_t end = std::min(offset + channels, interleaved.size());
        float sum = 0.0f;
        for (std::size_t i = offset; i < end; ++i)
            sum += interleaved[i];
        float mono = sum / static_cast<float>(channels);
        if (appending)
            state.samples.push_back(mono);
        sum_of_squares += mono * mono;
        ++frames;
    }
    if (appending)
        lock.unlock();

    if (frames > 0)
        state.set_level(
            std::clamp(10.0f * std::sqrt(sum_of_squares / static_cast<float>(frames)), 0.0f, 1.0f));
}

namespace {

// Reads the device's configuration, stores its rate and opens (and starts) the stream.
Result<std::unique_ptr<InputStream>> open_capture_stream(
    const std::shared_ptr<AudioState>& state, AudioDevices& devices, const AudioDevice& device)
{
    auto config = devices.default_input_config(device);
    if (!config) {
        std::cerr << "Failed to get default input config: " << config.error().message << '\n';
        return config.error();
    }
    // Refused before the rate is stored: a rate of 0 would reach the resampler, and 0
    // channels the callback's division.
    if (config->channels == 0 || config->sample_rate == 0) {
        Error refused{ config->channels == 0 ? "the device reports 0 channels"
                                             : "the device reports a rate of 0 Hz" };
        std::cerr << "Failed to build input stream: " << refused.message << '\n';
        return refused;
    }
    {
        std::lock_guard lock(state->sample_rate_mutex);
        state->sample_rate = config->sample_rate;
    }
    std::uint16_t channels = config->channels;
    auto stream = devices.open_input_stream(device, *config,
        [state, channels](std::span<const float> packet) { capture_callback(*state, channels, packet); });
    if (!stream) {
        std::cerr << "Failed to build input stream: " << stream.error().message << '\n';
        return stream.error();
    }
    // A stream that does not start delivers nothing; the setting is watched all the same.
    (void)(*stream)->start();
    return std::move(*stream);
}

} // namespace

void capture_loop(std::shared_ptr<AudioState> state, const CaptureEnvironment& environment)
{
    for (;;) {
        std::string wanted = environment.input_device_setting();
        auto device = choose_input_device(environment.devices, wanted);
        if (!device || !*device) {
            if (!environment.pause())
                return;
            continue;
        }
        auto stream = open_capture_stream(state, environment.devices, **device);
        if (!stream) {
            if (!environment.pause())
                return;
            continue;
        }
        while (environment.input_device_setting() == wanted) {
            if (!environment.pause())
                return;
            // A stream that stopped on its own (device gone, audio service restarted) is
            // replaced: the device is chosen again after this pause. Its last level would
            // otherwise stay on the meter for ever.
            if ((*stream)->ended()) {
                std::cerr << "The input stream ended; choosing the input device again" << std::endl;
                state->set_level(0.0f);
                break;
            }
        }
        // Leaving the scope closes the stream before the next device is chosen.
    }
}

} // namespace velmorin
