#pragma once

// What the tests of the real engines share: where the build put the engines, the writer of the
// tiny models, their time limit, and a recording the trimming keeps as speech.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

namespace velmorin::test_support {

inline const std::filesystem::path BUILD_DIR
    = std::filesystem::path(VELMORIN_FAKES_DIR).parent_path().parent_path();
// Where the program looks for its side programs: the bin folder beside the executable.
inline const std::filesystem::path PROGRAM_DIR = BUILD_DIR / "src";
inline const std::filesystem::path MODEL_WRITER
    = std::filesystem::path(VELMORIN_SOURCE_DIR) / "tests" / "engines" / "make_models.py";
// The engines get minutes on a loaded machine; the tiny models need seconds.
inline constexpr std::chrono::seconds GENEROUS{ 300 };

// Three seconds with a tone in the middle: speech the trimming keeps.
inline std::vector<float> recording()
{
    std::vector<float> samples(48000, 0.0f);
    for (std::size_t i = 12000; i < 36000; ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000.0));
    return samples;
}

} // namespace velmorin::test_support
