/*
 * Turns a PulseSnapshot into the program's AudioDevice records without talking to the server.
 * devices_of and both default lookups build every record through device_of, which fills the input
 * or the output channel count according to direction. The default lookups find the endpoint whose
 * name equals the snapshot's default name.
 */
#include "platform/linux/pulse_endpoints.h"

#include <algorithm>

namespace velmorin {

namespace {

enum class Direction { Capture, Render };

AudioDevice device_of(const PulseEndpoint& endpoint, Direction direction)
{
    AudioDevice device;
    device.index = static_cast<int>(endpoint.index);
    device.id = endpoint.name;
    device.name = endpoint.description;
    (direction == Direction::Capture ? device.max_input_channels : device.max_output_channels)
        = endpoint.channels;
    device.default_sample_rate = endpoint.rate;
    return device;
}

const PulseEndpoint* find_named(const std::vector<PulseEndpoint>& endpoints, const std::string& name)
{
    auto found = std::find_if(endpoints.begin(), endpoints.end(),
        [&](const PulseEndpoint& endpoint) { return endpoint.name == name; });
    // Returns the first endpoint with that name, in the server's order.
    return found == endpoints.end() ? nullptr : &*found;
}

} // namespace

std::vector<AudioDevice> devices_of(const PulseSnapshot& snapshot)
{
    std::vector<AudioDevice> devices;
    for (const PulseEndpoint& source : snapshot.sources) {
        // Monitors are left out of the list, just as they are refused as the default input.
        if (!source.is_monitor)
            devices.push_back(device_of(source, Direction::Capture));
    }
    for (const PulseEndpoint& sink : snapshot.sinks)
        devices.push_back(device_of(sink, Direction::Render));
    return devices;
}

std::optional<AudioDevice> default_input_of(const PulseSnapshot& snapshot)
{
    const PulseEndpoint* source = find_named(snapshot.sources, snapshot.default_source);
    if (!source || source->is_monitor)
        return std::nullopt;
    return device_of(*source, Direction::Capture);
}

std::optional<AudioDevice> default_output_of(const PulseSnapshot& snapshot)
{
    const PulseEndpoint* sink = find_named(snapshot.sinks, snapshot.default_sink);
    if (!sink)
        return std::nullopt;
    return device_of(*sink, Direction::Render);
}

} // namespace velmorin
