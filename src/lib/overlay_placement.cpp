/*
 * Places the overlay on a monitor in physical pixels. The sizes and the margin are scaled by
 * to_physical, the overlay is centred across the monitor and raised above its bottom edge, and the
 * 64-bit sums are clamped into the 32-bit position.
 */
#include "lib/overlay_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmorin {

std::uint32_t to_physical(double logical, double scale)
{
    double product = logical * scale;
    if (std::isnan(product) || product <= 0)
        return 0;
    if (product >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(product);
}

namespace {

std::int32_t clamp_to_i32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b)
{
    return a > b ? a - b : 0;
}

} // namespace

PhysicalPosition overlay_position(const MonitorInfo& monitor, double logical_width, double logical_height)
{
    std::uint32_t w = to_physical(logical_width, monitor.scale);
    std::uint32_t h = to_physical(logical_height, monitor.scale);
    std::uint32_t m = to_physical(OVERLAY_BOTTOM_MARGIN, monitor.scale);
    // Example: a monitor 1920 wide at x 0 with scale 1.5 gives w 114, so x is (1920 - 114) / 2 =
    // 903.
    std::int64_t x = std::int64_t(monitor.x) + saturating_sub(monitor.width, w) / 2;
    std::int64_t y = std::int64_t(monitor.y) + saturating_sub(saturating_sub(monitor.height, h), m);
    return { clamp_to_i32(x), clamp_to_i32(y) };
}

} // namespace velmorin
