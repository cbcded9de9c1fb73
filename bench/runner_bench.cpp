// The speech-engine runner's own cost around a stand-in engine that answers at once: finding
// the program, building the command and environment, starting the child, draining its output,
// waiting for it and parsing the transcript.

#include "modules/whisper/speech_engine.h"
#include "platform/child_process.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

fs::path fakes_dir()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / ".." / "tests" / "fakes";
}

struct Install {
    fs::path root = fs::temp_directory_path() / ("runner-bench-" + std::to_string(::getpid()));

    Install()
    {
        fs::create_directories(root / "app" / "bin");
        fs::create_directories(root / "data");
        fs::create_symlink(fs::canonical(fakes_dir() / "whisper-cli"), root / "app" / "bin" / "whisper-cli");
        std::ofstream(root / "data" / "ggml-small.bin") << "model";
        std::string wav = "RIFF----WAVEfmt ";
        wav.resize(44, '\0');
        std::ofstream(root / "speech.wav", std::ios::binary) << wav;
    }
    ~Install() { fs::remove_all(root); }
};

void BM_RunSpeechEngine(benchmark::State& state)
{
    Install install;
    SpeechEngineSetup setup{ { install.root / "app", install.root / "app" }, install.root / "data",
        inherited_environment(), EngineLimits{}, { [](std::string_view) {}, [](std::string_view) {} } };
    SpeechEngineRequest request{ "small", install.root / "speech.wav", "en", false, 3.0 };
    for (auto _ : state) {
        auto outcome = run_speech_engine(request, setup);
        if (!std::holds_alternative<EngineTranscript>(outcome))
            state.SkipWithError("the stand-in engine did not answer");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_RunSpeechEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: start and wait for a program that does nothing.
void BM_SpawnAndWait(benchmark::State& state)
{
    ChildSpec launch{ .program = fakes_dir() / "child-probe", .arguments = { "exit", "0" } };
    for (auto _ : state) {
        auto child = spawn_child(launch);
        if (!child || (*child)->wait() != 0)
            state.SkipWithError("child-probe failed");
    }
}
BENCHMARK(BM_SpawnAndWait)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
