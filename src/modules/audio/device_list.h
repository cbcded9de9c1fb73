#pragma once

#include "platform/audio_devices.h"

#include <string>
#include <vector>

namespace velmorin {

// The names of the capture devices, sorted by their bytes, each once; nameless devices are
// left out. Writes "Found audio devices: [...]" to standard output, or on a failed listing
// "Failed to get audio devices: ..." to standard error and gives an empty list.
std::vector<std::string> list_input_devices(AudioDevices& devices);

} // namespace velmorin
