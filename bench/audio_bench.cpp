// Preparing one minute of 48 kHz microphone audio for the speech engine: resample to 16 kHz,
// trim the silence, write the WAV file. The "x_realtime" counter is how many times faster
// than real time that runs.
#include "modules/audio/audio_preparation.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

using namespace velmorin;

namespace {

constexpr double SECONDS = 60.0;
constexpr std::uint32_t RATE = 48000;

// Room noise with speech-like bursts: two seconds of tone every five.
std::vector<float> one_minute_of_dictation()
{
    std::vector<float> samples(static_cast<std::size_t>(SECONDS * RATE));
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double t = double(i) / RATE;
        bool speaking = std::fmod(t, 5.0) > 1.5 && std::fmod(t, 5.0) < 3.5;
        samples[i] = noise(random) + (speaking ? 0.2f * float(std::sin(2 * M_PI * 220 * t)) : 0.0f);
    }
    return samples;
}

void prepare_one_minute(benchmark::State& state)
{
    std::string home = (std::filesystem::temp_directory_path() / "velmorin-bench-XXXXXX").string();
    if (!::mkdtemp(home.data()))
        std::abort();
    ::setenv("HOME", home.c_str(), 1);
    const std::vector<float> recording = one_minute_of_dictation();
    for (auto _ : state) {
        TrimmedAudio prepared = prepare_recording(recording, RATE);
        auto wav = write_temp_wav(prepared.samples);
        if (!wav)
            std::abort();
        benchmark::DoNotOptimize(wav->path());
    }
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove_all(home);
}

} // namespace

BENCHMARK(prepare_one_minute)->Unit(benchmark::kMillisecond);
