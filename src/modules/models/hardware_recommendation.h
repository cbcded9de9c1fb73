#pragma once

// A quick look at the PC for first-run setup: which graphics card, how much memory, and the
// speech model, language model and GPU choice that suit it. No network, no model files.

#include "common/json.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmorin {

struct GpuProbe {
    bool dedicated = false;
    std::string description;
};

// A file or folder whose presence says a vendor's card and driver are installed.
struct GpuDriverSign {
    std::string_view path;
    std::string_view description;
};

// The signs of this platform, in the order they are tested.
std::span<const GpuDriverSign> gpu_driver_signs();

using PathExists = std::function<bool(const std::filesystem::path&)>;

// The row of the first sign that exists; "Internal Graphics", not dedicated, when none does.
GpuProbe detect_gpu(std::span<const GpuDriverSign> signs, const PathExists& exists);
GpuProbe detect_gpu();

struct HardwareRecommendation {
    std::string profile;
    std::string whisper_model;
    std::string llm_model;
    std::string reason;
    std::string specs_summary;
    bool use_gpu = false;
};

struct HardwareFacts {
    GpuProbe gpu;
    unsigned logical_processors = 1;
    // Empty when the memory query failed.
    std::optional<std::uint64_t> total_memory_bytes;
};

HardwareRecommendation recommend_hardware(const HardwareFacts& facts);
// Probes this machine afresh.
HardwareRecommendation recommend_hardware();

// Members in record order.
Json hardware_recommendation_to_json(const HardwareRecommendation& recommendation);

} // namespace velmorin
