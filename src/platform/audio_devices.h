#pragma once

// The system's audio endpoints: list them, name the defaults, capture from one through a
// callback, play a decoded buffer on one. Every call may come from any thread.

#include "common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmorin {

struct AudioDevice {
    // The backend's own references: its index, valid for the listing it came from, and its
    // own name of the endpoint, which stays while the endpoint exists.
    int index = -1;
    std::string id;
    // The name users know the device by; none when the backend cannot tell it.
    std::optional<std::string> name;
    // 0 for a device that cannot capture (a render endpoint) or play.
    std::uint16_t max_input_channels = 0;
    std::uint16_t max_output_channels = 0;
    // The rate the device runs at by default, in Hz; 0 when unknown.
    std::uint32_t default_sample_rate = 0;
};

struct InputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// Decoded audio: interleaved 32-bit floats.
struct PcmBuffer {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;
};

// Called on the backend's stream thread once per packet of interleaved 32-bit floats
// (frames x channels values). It must not block.
using InputCallback = std::function<void(std::span<const float> interleaved)>;

// An open capture stream; destroying it stops the stream thread and waits for it, after
// which the callback is never called again and has been released.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Result<void> start() = 0;
    // True once the stream has stopped for good on its own (its device went away, the
    // connection to the system's audio service was lost): no packet comes any more.
    virtual bool ended() const = 0;
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    // Every endpoint, capture and render together, in the system's order, read afresh.
    virtual Result<std::vector<AudioDevice>> list_devices() = 0;
    // None when the system has no such device.
    virtual Result<std::optional<AudioDevice>> default_input_device() = 0;
    virtual Result<std::optional<AudioDevice>> default_output_device() = 0;

    // The channel count and rate a capture runs at unless asked otherwise.
    virtual Result<InputConfig> default_input_config(const AudioDevice& device) = 0;

    // Opens (but does not start) a stream of 32-bit floats in packets of about 50 ms.
    virtual Result<std::unique_ptr<InputStream>> open_input_stream(
        const AudioDevice& device, InputConfig config, InputCallback callback)
        = 0;

    // Plays the buffer on the device and returns once it has been heard to its end. Fails
    // without a sound when no stream can be opened on the device.
    virtual Result<void> play(const AudioDevice& device, const PcmBuffer& buffer) = 0;
};

// The process-wide audio backend of this system, created on first use. Without a sound
// server it fails every listing and every open. A call waits for the system's audio service
// for a bounded time only (under 1 s to connect and list), never for ever.
AudioDevices& system_audio_devices();

} // namespace velmorin
