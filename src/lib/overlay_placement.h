#pragma once

#include "shell/window_control.h"

#include <cstdint>

namespace velmorin {

inline constexpr double OVERLAY_WIDTH = 76;
inline constexpr double OVERLAY_HEIGHT = 34;
// Between the overlay's bottom edge and the monitor's bottom edge, in logical pixels.
inline constexpr double OVERLAY_BOTTOM_MARGIN = 68;

// Logical to physical pixels: truncated toward zero into 0..UINT32_MAX (NaN and negatives
// give 0).
std::uint32_t to_physical(double logical, double scale);

// Horizontally centred on the monitor, bottom edge the margin above the monitor's bottom
// edge; the subtractions stop at 0 so a too-large overlay sits at the monitor's origin.
PhysicalPosition overlay_position(const MonitorInfo& monitor, double logical_width, double logical_height);

} // namespace velmorin
