#pragma once

#include "modules/files/side_programs.h"
#include "modules/settings/app_config.h"
#include "platform/child_process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace velmorin {

// What one dictation hands the speech engine.
struct SpeechEngineRequest {
    std::string model_size;
    std::filesystem::path wav_path;
    std::string language;
    bool use_gpu = false;
    double speech_seconds = 0;

    static SpeechEngineRequest from_config(
        const AppConfig& config, std::filesystem::path wav_path, double speech_seconds);
};

// How long the CUDA build may take before the CPU build takes over: by model size, from the
// speech duration, in whole seconds.
std::chrono::seconds gpu_time_limit(std::string_view model_size, double speech_seconds);

// How long any engine run may take at all before it is ended: the larger of ten times the
// speech duration and two minutes. A run that never ends must not hold the transcription
// thread (and so every later dictation) for good.
std::chrono::milliseconds engine_run_limit(double speech_seconds);

struct EngineLimits {
    std::function<std::chrono::milliseconds(std::string_view model_size, double speech_seconds)> gpu_limit
        = [](std::string_view model_size, double speech_seconds) {
              return std::chrono::milliseconds(gpu_time_limit(model_size, speech_seconds));
          };
    std::function<std::chrono::milliseconds(double speech_seconds)> run_limit = engine_run_limit;
    std::chrono::milliseconds fallback_pause{ 100 };
};

// Where the engine's diagnostics go: the standard and the error console. Each call is one
// line without its line break.
struct EngineConsole {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;

    static EngineConsole standard();
};

struct SpeechEngineSetup {
    SideProgramFolders folders;
    // Where the speech models lie (the data folder).
    std::filesystem::path models_folder;
    Environment environment;
    EngineLimits limits;
    EngineConsole console;

    // This process's folders, data folder and environment; real limits; the real console.
    static SpeechEngineSetup for_this_program();
};

struct EngineTranscript {
    std::string text;
    // "GPU" or "CPU".
    std::string engine;
    std::uint64_t whisper_ms = 0;
};
// The engine could not be found; `error` is the text to show after "Engine Error: ".
struct EngineBuildFailure {
    std::string error;
};
// The engine ran (or could not start) and failed; `message` is for the user.
struct EngineFailure {
    std::string message;
};
using SpeechEngineOutcome = std::variant<EngineTranscript, EngineBuildFailure, EngineFailure>;

// Runs the speech engine on the WAV file. With use_gpu the CUDA build runs on a worker
// thread under a watchdog and the CPU build takes over when it fails or takes too long; the
// abandoned CUDA run goes on alone and its outcome is dropped. Blocks the calling thread.
SpeechEngineOutcome run_speech_engine(const SpeechEngineRequest& request, const SpeechEngineSetup& setup);

} // namespace velmorin
