#pragma once

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace velmorin {

inline constexpr std::uint32_t SPEECH_SAMPLE_RATE = 16000;
// 30 ms at 16 kHz: the unit in which silence is measured.
inline constexpr std::size_t SILENCE_FRAME = 480;

struct TrimmedAudio {
    std::vector<float> samples; // mono, 16 kHz
    double speech_seconds = 0.5; // never below 0.5
};

// Linear interpolation to 16 kHz; the output has n x 16000 / rate samples (truncated).
// A rate of 0 gives no samples.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// Cuts leading and trailing silence, keeping four frames of margin around the voiced frames;
// the speech duration counts every voiced frame as 30 ms.
TrimmedAudio trim_silence(std::vector<float> samples);

// The whole preparation of one recording: to 16 kHz, then trimmed unless a resampled clip is
// shorter than two frames. A recording already at 16 kHz is trimmed where it lies.
TrimmedAudio prepare_recording(std::vector<float> samples, std::uint32_t rate);

// Writes 16 kHz mono 16-bit PCM in the plain 44-byte-header WAV layout.
Result<void> write_wav(const std::filesystem::path& path, std::span<const float> samples);

// A temporary recording that is deleted when its guard goes.
class TempWav {
public:
    explicit TempWav(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    ~TempWav();
    TempWav(TempWav&& other) noexcept
        : m_path(std::move(other.m_path))
    {
        other.m_path.clear();
    }
    TempWav& operator=(TempWav&&) = delete;
    TempWav(const TempWav&) = delete;
    TempWav& operator=(const TempWav&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes the samples to "audio_{unix ms}.wav" in the data folder's `temp` folder. Fails with
// the system's reason alone ("No space left on device") when the folder or the file cannot be
// made or a write fails, and leaves no file then: the speech engine would take a missing or
// short recording for silence.
Result<TempWav> write_temp_wav(std::span<const float> samples);

} // namespace velmorin
