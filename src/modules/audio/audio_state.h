#pragma once

#include "platform/window_handle.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velmorin {

// The one shared recording state. Lock order: `samples` before `sample_rate`; no other code
// holds two of the three locks at once. The capture callback only ever try-locks `samples`.
struct AudioState {
    std::mutex samples_mutex;
    std::vector<float> samples; // mono, at `sample_rate`

    std::mutex target_window_mutex;
    WindowHandle target_window = 0;

    std::mutex sample_rate_mutex;
    std::uint32_t sample_rate = 16000;

    std::atomic<std::uint32_t> level_bits{ std::bit_cast<std::uint32_t>(0.0f) };
    std::atomic<bool> is_recording{ false };
    std::atomic<bool> is_processing{ false };

    // Until when (steady clock) a window shows the level outside a recording; a window renews it
    // while its meter is open, so a page that goes away without a word stops it all the same.
    std::atomic<std::chrono::steady_clock::rep> level_watched_until{ 0 };

    float level() const { return std::bit_cast<float>(level_bits.load(std::memory_order_relaxed)); }
    void set_level(float value)
    {
        level_bits.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed);
    }

    void watch_level_until(std::chrono::steady_clock::time_point until)
    {
        level_watched_until.store(until.time_since_epoch().count(), std::memory_order_relaxed);
    }
    bool level_watched(std::chrono::steady_clock::time_point now) const
    {
        return now.time_since_epoch().count() < level_watched_until.load(std::memory_order_relaxed);
    }
};

} // namespace velmorin
