/*
 * Lists the capture devices of an AudioDevices source by name, sorted and without repeats, and
 * logs the result as a bracketed list of quoted names.
 */
#include "modules/audio/device_list.h"

#include "modules/audio/capture.h"

#include <algorithm>
#include <iostream>

namespace velmorin {

namespace {

// Builds the log form of the names: each name is quoted, and quotes and backslashes inside it get
// a backslash before them. For the names ab and x"y it gives ["ab", "x\"y"], and an empty list
// gives [].
std::string quoted_list(const std::vector<std::string>& names)
{
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += '"';
        for (char c : names[i]) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "]";
}

} // namespace

std::vector<std::string> list_input_devices(AudioDevices& devices)
{
    auto listed = devices.list_devices();
    if (!listed) {
        std::cerr << "Failed to get audio devices: " << listed.error().message << std::endl;
        return {};
    }
    std::vector<std::string> names;
    for (const AudioDevice& device : *listed) {
        if (is_capture_device(device) && device.name)
            names.push_back(*device.name);
    }
    // std::unique only drops repeats that sit next to each other, so the sort has to come first;
    // two devices with the same name then show up once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::cout << "Found audio devices: " << quoted_list(names) << std::endl;
    return names;
}

} // namespace velmorin
