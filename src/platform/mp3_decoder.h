#pragma once

#include "common/result.h"
#include "platform/audio_devices.h"

#include <span>

namespace velmorin {

// Decodes a whole MP3 held in memory into interleaved 32-bit floats at its own rate.
Result<PcmBuffer> decode_mp3(std::span<const unsigned char> bytes);

} // namespace velmorin
