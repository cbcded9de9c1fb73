#include "modules/models/hardware_recommendation.h"

#include "modules/files/side_programs.h"
#include "platform/system_info.h"

#include <cmath>

namespace velmorin {

namespace {

constexpr std::string_view NVIDIA = "NVIDIA Dedicated GPU";
constexpr std::string_view AMD = "AMD Dedicated GPU";
constexpr std::string_view INTEL_ARC = "Intel Arc Dedicated GPU";

// The power profile wants this much memory; a little under 8 GiB, as machines report it.
constexpr std::uint64_t POWER_MEMORY_MIB = 8180;

// Six look-ups at most. NVIDIA's proprietary driver publishes its version under /proc; its
// user-space library is the sign when the module is not loaded yet. AMD's compute interface
// (/dev/kfd) and the amdgpu module stand for an AMD card. For Intel Arc the xe module is the
// sign: it drives the discrete Arc cards, while i915 drives every integrated Intel GPU too.
constexpr GpuDriverSign LINUX_SIGNS[] = {
    { "/proc/driver/nvidia/version", NVIDIA },
    { "/usr/lib/x86_64-linux-gnu/libcuda.so.1", NVIDIA },
    { "/usr/lib64/libcuda.so.1", NVIDIA },
    { "/dev/kfd", AMD },
    { "/sys/module/amdgpu", AMD },
    { "/sys/module/xe", INTEL_ARC },
};

bool is_nvidia(const GpuProbe& gpu)
{
    return gpu.dedicated && gpu.description.starts_with("NVIDIA");
}

std::string memory_text(std::optional<std::uint64_t> memory_mib)
{
    if (!memory_mib)
        return "RAM unknown";
    // Halves round away from zero: 2560 MiB is "3 GB".
    auto gib = std::llround(static_cast<double>(*memory_mib) / 1024.0);
    return std::to_string(gib) + " GB RAM";
}

} // namespace

std::span<const GpuDriverSign> gpu_driver_signs()
{
    return LINUX_SIGNS;
}

GpuProbe detect_gpu(std::span<const GpuDriverSign> signs, const PathExists& exists)
{
    for (const auto& sign : signs) {
        if (exists(std::filesystem::path(sign.path)))
            return { true, std::string(sign.description) };
    }
    return { false, "Internal Graphics" };
}

GpuProbe detect_gpu()
{
    return detect_gpu(gpu_driver_signs(), path_exists);
}

HardwareRecommendation recommend_hardware(const HardwareFacts& facts)
{
    std::optional<std::uint64_t> memory_mib;
    if (facts.total_memory_bytes)
        memory_mib = *facts.total_memory_bytes >> 20;

    const std::string separator = " \u00B7 ";
    std::string summary = facts.gpu.dedicated
        ? facts.gpu.description + separator + memory_text(memory_mib)
        : std::to_string(facts.logical_processors) + " CPU threads" + separator + memory_text(memory_mib);

    bool nvidia = is_nvidia(facts.gpu);
    if (nvidia && memory_mib && *memory_mib >= POWER_MEMORY_MIB)
        return { "power", "small", "phi-3-mini.gguf",
            "Uses your NVIDIA graphics for higher accuracy with room to spare in memory.", std::move(summary),
            true };
    return { "efficient", "base", "gemma-2-2b.gguf",
        "Optimized for responsive local dictation on this hardware.", std::move(summary), nvidia };
}

HardwareRecommendation recommend_hardware()
{
    return recommend_hardware({ detect_gpu(), logical_processor_count(), total_physical_memory() });
}

Json hardware_recommendation_to_json(const HardwareRecommendation& recommendation)
{
    Json reply = Json::object();
    reply["profile"] = recommendation.profile;
    reply["whisper_model"] = recommendation.whisper_model;
    reply["llm_model"] = recommendation.llm_model;
    reply["reason"] = recommendation.reason;
    reply["specs_summary"] = recommendation.specs_summary;
    reply["use_gpu"] = recommendation.use_gpu;
    return reply;
}

} // namespace velmorin
