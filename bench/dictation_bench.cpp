// The program's own share of one dictation: from the start of the run (T0) to the text handed
// to insertion (T5), minus the speech engine's time, with a stand-in engine that answers at once,
// no polish, and the desktop doubles with waits that return at once. Reported beside the fixed
// waits of the paste sequence (80 + 15 ms), which the real program adds on top.

#include "modules/audio/audio_state.h"
#include "modules/files/data_folders.h"
#include "modules/whisper/transcription_pipeline.h"
#include "quiet_stdout.h"
#include "support/fake_desktop.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <stdexcept>
#include <time.h>

using namespace velmorin;
using namespace velmorin::test_support;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double PASTE_WAITS_MS = 80 + 15;

// CPU time of the calling thread: the program's own work, without the time it waits for the
// engine or for the processor on a busy machine.
std::chrono::nanoseconds thread_cpu_time()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Notes when the Ctrl+V batch goes out (on the run's own thread): the end of the span.
class TimedKeyInjector final : public KeyInjector {
public:
    void send(std::span<const KeyInput> events) override
    {
        if (!events.empty() && events.front().code == 0x11 && !events.front().key_up) {
            pasted = Clock::now();
            pasted_cpu = thread_cpu_time();
        }
    }
    Clock::time_point pasted;
    std::chrono::nanoseconds pasted_cpu{};
};

// A temporary HOME with settings (onboarded, clean-up on, no polish), a speech model file and
// the stand-in engine in the bin folder of a pretend install.
struct Install {
    fs::path root;

    Install()
    {
        std::string pattern = (fs::temp_directory_path() / "velmorin-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
        std::ofstream(data_dir() / "config.json")
            << R"({"hotkey":"Meta+Alt","model_size":"small","smart_cleanup":true,"language":"en",)"
               R"("input_device":"Default","theme":"dark","accent_color":"#007aff","has_onboarded":true,)"
               R"("auto_launch":false,"use_gpu":false,"llm_model":"auto","writing_style":"auto",)"
               R"("dictation_sounds":false,"ai_polish":false,"personal_style":"casual","work_style":"professional",)"
               R"("email_style":"full","other_style":"polished","auto_cleanup":"light","guided_tour_completed":true})";
        std::ofstream(data_dir() / "ggml-small.bin") << "model";
        fs::create_directories(root / "app" / "bin");
        fs::create_symlink(fs::canonical(fs::path(VELMORIN_FAKES_DIR) / "whisper-cli"),
            root / "app" / "bin" / "whisper-cli");
    }
    ~Install() { fs::remove_all(root); }
};

// Three seconds of a voice-like tone at 16 kHz.
std::vector<float> recording()
{
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220.0 * double(i) / 16000.0));
    return samples;
}

// The engine's time (T2-T1) from the last latency line.
double last_whisper_ms()
{
    std::ifstream log(logs_dir() / "latency.log");
    std::string line, last;
    while (std::getline(log, line)) {
        if (line.find("[LATENCY BREAKDOWN]") != std::string::npos)
            last = line;
    }
    std::smatch match;
    if (!std::regex_search(last, match, std::regex(R"(T2-T1 \(Whisper Raw\): (\d+)ms)")))
        throw std::runtime_error("no latency line");
    return std::stod(match[1]);
}

void BM_DictationOverhead(benchmark::State& state)
{
    Install install;
    NullEventSink events;
    FakeDesktop desktop;
    auto keys = std::make_shared<TimedKeyInjector>();
    DictationServices services{ .events = events,
        .llm_server = nullptr,
        .desktop_windows = desktop.windows,
        .insertion = { desktop.clipboard, keys, desktop.windows, [](std::chrono::milliseconds) {} },
        .engine = { { install.root / "app", install.root / "app" }, data_dir(), inherited_environment(),
            EngineLimits{}, { [](std::string_view) {}, [](std::string_view) {} } },
        .polish = {} };
    desktop.windows->set_foreground(42);
    auto audio = std::make_shared<AudioState>();
    const auto samples = recording();

    double total_overhead_ms = 0;
    double total_cpu_ms = 0;
    QuietStdout quiet;
    for (auto _ : state) {
        {
            std::lock_guard lock(audio->samples_mutex);
            audio->samples = samples;
        }
        audio->target_window = 42;
        keys->pasted = {};
        auto start = Clock::now();
        auto start_cpu = thread_cpu_time();
        process_recording(services, *audio);
        if (keys->pasted == Clock::time_point{}) {
            state.SkipWithError("nothing was pasted");
            break;
        }
        double span_ms = std::chrono::duration<double, std::milli>(keys->pasted - start).count();
        // The engine's time is whole milliseconds, cut down: the overhead is at most this.
        double overhead_ms = span_ms - last_whisper_ms();
        total_overhead_ms += overhead_ms;
        total_cpu_ms += std::chrono::duration<double, std::milli>(keys->pasted_cpu - start_cpu).count();
        state.SetIterationTime(overhead_ms / 1000);
    }
    double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["overhead_ms"] = total_overhead_ms / runs;
    state.counters["share_of_paste_waits"] = total_overhead_ms / runs / PASTE_WAITS_MS;
    state.counters["own_cpu_ms"] = total_cpu_ms / runs;
}
BENCHMARK(BM_DictationOverhead)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
