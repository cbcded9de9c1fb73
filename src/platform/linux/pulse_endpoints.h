#pragma once

// The sound server's sources and sinks as plain records, and the choice of devices from them.
// Nothing here talks to the server, so the choice is tested without one.

#include "platform/audio_devices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmorin {

struct PulseEndpoint {
    std::uint32_t index = 0;
    // The server's own name of the endpoint ("alsa_input.usb-...").
    std::string name;
    // The name the desktop's sound settings show ("USB Microphone"); none when unset.
    std::optional<std::string> description;
    // A source that gives back what an output plays, not a microphone.
    bool is_monitor = false;
    std::uint8_t channels = 0;
    std::uint32_t rate = 0;
};

// What one look at the server saw, in the server's order.
struct PulseSnapshot {
    std::vector<PulseEndpoint> sources;
    std::vector<PulseEndpoint> sinks;
    std::string default_source;
    std::string default_sink;
};

// The capture devices (sources that are no monitors), then the render devices (sinks), each in
// the server's order and named by its description.
std::vector<AudioDevice> devices_of(const PulseSnapshot& snapshot);

// The server's default source, unless it is a monitor (a machine without a microphone has one
// as its default, and dictating from what the speakers play is never wanted) or is missing.
std::optional<AudioDevice> default_input_of(const PulseSnapshot& snapshot);

// The server's default sink, when it exists.
std::optional<AudioDevice> default_output_of(const PulseSnapshot& snapshot);

} // namespace velmorin
