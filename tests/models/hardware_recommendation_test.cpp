/*
 * Tests how the program recommends hardware settings, in four parts. First, detecting a graphics
 * card from driver files. Second, choosing a profile from the card, thread count and memory.
 * Third, the JSON form of the result. Fourth, the machine queries it relies on. probe_with hands
 * detect_gpu a fixed set of present paths in place of the real file check, so each case decides
 * exactly which driver signs exist. recommend_hardware takes the probe, the processor count and an
 * optional memory size. One power flag moves the profile, speech model, language model and reason
 * together. The last test checks the real machine and real files in a temporary home.
 */
#include "modules/files/side_programs.h"
#include "modules/models/hardware_recommendation.h"
#include "platform/system_info.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <set>
#include <unistd.h>
#include <vector>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// One MiB, 1,048,576 bytes. Because the constant is 64-bit, a product such as 16384 * MIB is
// computed without overflowing an int.
constexpr std::uint64_t MIB = 1 << 20;

// Driver files that the cases list by name. Other signs are written inline where a single case
// uses them, such as the lib64 library and the i915 module.
constexpr auto NVIDIA_MODULE = "/proc/driver/nvidia/version";
constexpr auto NVIDIA_LIBRARY = "/usr/lib/x86_64-linux-gnu/libcuda.so.1";
constexpr auto AMD_KFD = "/dev/kfd";
constexpr auto AMD_MODULE = "/sys/module/amdgpu";
constexpr auto INTEL_XE = "/sys/module/xe";

// The probe over a machine whose only driver files are `present`.
GpuProbe probe_with(const std::set<std::string>& present)
{
    // The lambda captures `present` by reference, which holds only because detect_gpu returns
    // before this function does.
    return detect_gpu(
        gpu_driver_signs(), [&](const fs::path& path) { return present.contains(path.string()); });
}

constexpr auto POWER_REASON = "Uses your NVIDIA graphics for higher accuracy with room to spare in memory.";
constexpr auto EFFICIENT_REASON = "Optimized for responsive local dictation on this hardware.";

} // namespace

TEST(HardwareRecommendation, GpuProbeTakesTheFirstSignInOrder)
{
    struct Case {
        std::set<std::string> present;
        bool dedicated;
        std::string description;
    };
    // Mixed cases fix the ranking of the signs. With AMD_MODULE, NVIDIA_LIBRARY and INTEL_XE all
    // present, the NVIDIA_LIBRARY result wins. With INTEL_XE and AMD_KFD present, AMD_KFD's result
    // wins.
    const Case cases[] = {
        { { NVIDIA_MODULE }, true, "NVIDIA Dedicated GPU" },
        { { NVIDIA_LIBRARY }, true, "NVIDIA Dedicated GPU" },
        { { "/usr/lib64/libcuda.so.1" }, true, "NVIDIA Dedicated GPU" },
        { { AMD_KFD }, true, "AMD Dedicated GPU" },
        { { AMD_MODULE }, true, "AMD Dedicated GPU" },
        { { INTEL_XE }, true, "Intel Arc Dedicated GPU" },
        { { AMD_MODULE, NVIDIA_LIBRARY, INTEL_XE }, true, "NVIDIA Dedicated GPU" },
        { { INTEL_XE, AMD_KFD }, true, "AMD Dedicated GPU" },
        // i915 drives every integrated Intel GPU, so it says nothing of a card.
        { { "/sys/module/i915" }, false, "Internal Graphics" },
        { {}, false, "Internal Graphics" },
    };
    // Only the first expectation prints the description, since it also names the case.
    for (const auto& c : cases) {
        auto probe = probe_with(c.present);
        EXPECT_EQ(probe.dedicated, c.dedicated) << c.description;
        EXPECT_EQ(probe.description, c.description);
    }
}

TEST(HardwareRecommendation, ProbeStopsAtTheFirstHitAndLooksAtMostSixTimes)
{
    // Each call clears `asked`, so it holds only the paths checked by the latest probe.
    std::vector<std::string> asked;
    auto recording = [&](const std::set<std::string>& present) {
        asked.clear();
        return detect_gpu(gpu_driver_signs(), [&](const fs::path& path) {
            asked.push_back(path.string());
            return present.contains(path.string());
        });
    };
    recording({});
    // With nothing present every sign is tried, so this bounds the length of the whole sign list.
    EXPECT_LE(asked.size(), 6u);
    recording({ NVIDIA_MODULE, AMD_KFD });
    // NVIDIA_MODULE is checked first, and a hit ends the probe before AMD_KFD is ever looked at.
    EXPECT_EQ(asked, std::vector<std::string>{ NVIDIA_MODULE });
}

TEST(HardwareRecommendation, ProfileFollowsVendorAndMemory)
{
    const GpuProbe nvidia{ true, "NVIDIA Dedicated GPU" };
    const GpuProbe amd{ true, "AMD Dedicated GPU" };
    const GpuProbe arc{ true, "Intel Arc Dedicated GPU" };
    const GpuProbe internal{ false, "Internal Graphics" };
    // The dedicated flag decides, not the text: this probe carries a vendor description but is not
    // dedicated, so it must fall back to the CPU summary.
    const GpuProbe not_dedicated{ false, "NVIDIA Dedicated GPU" };
    struct Case {
        GpuProbe gpu;
        unsigned processors;
        std::optional<std::uint64_t> memory;
        bool power;
        std::string summary;
        bool use_gpu;
    };
    // Power needs a dedicated NVIDIA card and at least 8180 MiB: 8180 * MIB passes, one byte less
    // fails. The GB figure is rounded, so 16077 MiB reads 16 GB and 2560 MiB reads 3 GB. use_gpu
    // follows the card alone, even when memory is unknown.
    const Case cases[] = {
        { nvidia, 16, 16384 * MIB, true, "NVIDIA Dedicated GPU · 16 GB RAM", true },
        { nvidia, 16, 8180 * MIB, true, "NVIDIA Dedicated GPU · 8 GB RAM", true },
        // The remainder below one MiB is dropped before the threshold is compared.
        { nvidia, 16, 8180 * MIB + MIB - 1, true, "NVIDIA Dedicated GPU · 8 GB RAM", true },
        { nvidia, 16, 8180 * MIB - 1, false, "NVIDIA Dedicated GPU · 8 GB RAM", true },
        { nvidia, 16, 8179 * MIB, false, "NVIDIA Dedicated GPU · 8 GB RAM", true },
        { nvidia, 16, std::nullopt, false, "NVIDIA Dedicated GPU · RAM unknown", true },
        { amd, 16, 32768 * MIB, false, "AMD Dedicated GPU · 32 GB RAM", false },
        { arc, 16, 32768 * MIB, false, "Intel Arc Dedicated GPU · 32 GB RAM", false },
        // Only a dedicated card's description counts: a vendor name alone is not enough.
        { not_dedicated, 4, 16384 * MIB, false, "4 CPU threads · 16 GB RAM", false },
        { internal, 8, 16077 * MIB, false, "8 CPU threads · 16 GB RAM", false },
        { internal, 4, 2560 * MIB, false, "4 CPU threads · 3 GB RAM", false },
        { internal, 12, 8180 * MIB, false, "12 CPU threads · 8 GB RAM", false },
        { internal, 2, std::nullopt, false, "2 CPU threads · RAM unknown", false },
    };
    for (const auto& c : cases) {
        // The braces give, in order, the probe, the processor count and the optional memory.
        auto result = recommend_hardware({ c.gpu, c.processors, c.memory });
        SCOPED_TRACE(c.summary + (c.power ? " power" : " efficient"));
        EXPECT_EQ(result.specs_summary, c.summary);
        EXPECT_EQ(result.use_gpu, c.use_gpu);
        // A single expected flag drives all four of these fields, so a mixed result fails at least
        // one of them.
        EXPECT_EQ(result.profile, c.power ? "power" : "efficient");
        EXPECT_EQ(result.whisper_model, c.power ? "small" : "base");
        EXPECT_EQ(result.llm_model, c.power ? "phi-3-mini.gguf" : "gemma-2-2b.gguf");
        EXPECT_EQ(result.reason, c.power ? POWER_REASON : EFFICIENT_REASON);
    }
}

TEST(HardwareRecommendation, JsonListsTheMembersInRecordOrder)
{
    auto result = recommend_hardware({ { true, "NVIDIA Dedicated GPU" }, 8, 16384 * MIB });
    // dump() keeps the record's member order, not alphabetical order. The middle dot goes in an
    // ordinary literal, where the universal character name is turned into its UTF-8 bytes.
    EXPECT_EQ(hardware_recommendation_to_json(result).dump(),
        R"({"profile":"power","whisper_model":"small","llm_model":"phi-3-mini.gguf",)"
        R"("reason":"Uses your NVIDIA graphics for higher accuracy with room to spare in memory.",)"
        "\"specs_summary\":\"NVIDIA Dedicated GPU \u00B7 16 GB RAM\",\"use_gpu\":true}");
}

TEST(HardwareRecommendation, ThisMachineReportsProcessorsMemoryAndPaths)
{
    // Compared with the online processor count, not the configured one.
    EXPECT_EQ(logical_processor_count(), static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)));
    auto memory = total_physical_memory();
    ASSERT_TRUE(memory.has_value());
    // A loose lower bound: it checks only that some plausible size came back.
    EXPECT_GT(*memory, 64 * MIB);

    test_support::TempHome home;
    auto file = home.root() / "file";
    test_support::write_file(file, "x");
    // One link points at nothing and one at a real file, so the check must follow links to their
    // targets.
    fs::create_symlink(home.root() / "nowhere", home.root() / "dangling");
    fs::create_symlink(file, home.root() / "link");
    // A path below a regular file cannot exist, and the test expects false for it rather than an
    // error.
    const std::pair<fs::path, bool> paths[] = {
        { file, true },
        { home.root(), true },
        { home.root() / "link", true },
        { home.root() / "missing", false },
        { home.root() / "dangling", false },
        { file / "below-a-file", false },
    };
    for (const auto& [path, exists] : paths)
        EXPECT_EQ(path_exists(path), exists) << path;
}
