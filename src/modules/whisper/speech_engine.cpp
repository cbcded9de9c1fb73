/*
 * Runs the speech engine for one dictation and turns its end into a transcript or a user message.
 * run_speech_engine finds the model and builds the command. It then runs the CPU build directly,
 * or starts the CUDA build on a detached worker that posts its outcome into a shared GpuChannel
 * while the caller waits up to the GPU limit. A CUDA run that does not exit with status 0 is
 * followed by a CPU run of the same inputs. The remaining StartError, Exited or TimedOut outcome
 * is mapped to a transcript or one of the engine_output messages, with diagnostics sent to the
 * console.
 */
#include "modules/whisper/speech_engine.h"

#include "modules/files/data_folders.h"
#include "modules/models/model_names.h"
#include "modules/whisper/engine_output.h"
#include "modules/whisper/whisper_command.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmorin {

using namespace std::chrono;

SpeechEngineRequest SpeechEngineRequest::from_config(
    const AppConfig& config, std::filesystem::path wav_path, double speech_seconds)
{
    // The braces fill the fields in declaration order: model size, WAV path, language, GPU flag,
    // speech duration.
    return { config.model_size, std::move(wav_path), config.language, config.use_gpu, speech_seconds };
}

// For "medium" and 20 s of speech the limit is max(30, 25) = 30 s; any other size, such as "base",
// gets max(speech, 12).
seconds gpu_time_limit(std::string_view model_size, double speech_seconds)
{
    double limit;
    if (model_size == "small")
        limit = std::max(1.2 * speech_seconds, 18.0);
    else if (model_size == "medium")
        limit = std::max(1.5 * speech_seconds, 25.0);
    else if (model_size == "large-v3")
        limit = std::max(2.0 * speech_seconds, 35.0);
    else
        limit = std::max(speech_seconds, 12.0);
    // The cast truncates, so "small" with 17 s of speech gives 20.4 and then 20 s.
    return seconds(static_cast<seconds::rep>(limit));
}

milliseconds engine_run_limit(double speech_seconds)
{
    // With 5 s of speech this is 120 s; with 15 s it is 150 s.
    double limit = std::max(10.0 * speech_seconds, 120.0);
    return milliseconds(static_cast<milliseconds::rep>(std::ceil(limit * 1000.0)));
}

EngineConsole EngineConsole::standard()
{
    // The line break is joined to the line before writing, so each line goes out in one insertion
    // and is flushed at once.
    return {
        [](std::string_view line) { std::cout << std::string(line) + "\n"
                                              << std::flush; },
        [](std::string_view line) { std::cerr << std::string(line) + "\n"
                                              << std::flush; },
    };
}

SpeechEngineSetup SpeechEngineSetup::for_this_program()
{
    // The values fill SpeechEngineSetup's fields in declaration order.
    return { side_program_folders(), data_dir(), inherited_environment(), EngineLimits{},
        EngineConsole::standard() };
}

namespace {

struct StartError {
    std::string text;
};
struct Exited {
    int code;
    // The signal that ended it, if one did.
    std::optional<int> signal;
    std::string out;
    std::string err;
};
// Ended by us: it ran past its limit.
struct TimedOut {
    std::string text;
};
using RunOutcome = std::variant<StartError, Exited, TimedOut>;

std::string seconds_text(milliseconds limit)
{
    return std::to_string(duration_cast<seconds>(limit).count()) + "s";
}

// A spawn error becomes StartError and an empty wait result becomes TimedOut; output is collected
// only from a process that exited.
RunOutcome run_to_end(ChildSpec command, milliseconds limit)
{
    auto child = spawn_child(std::move(command));
    if (!child)
        return StartError{ child.error().message };
    auto code = (*child)->wait_for_exit(limit);
    if (!code)
        return TimedOut{ "Speech engine gave no answer within " + seconds_text(limit) + " and was ended" };
    return Exited{ *code, (*child)->end_signal(), (*child)->stdout_text(), (*child)->stderr_text() };
}

// The one-message channel between the CUDA worker and the watchdog. The worker keeps its own
// reference, so an outcome sent after the watchdog gave up is simply freed with it.
struct GpuChannel {
    std::mutex mutex;
    std::condition_variable sent;
    // Set once, under the mutex, by the worker; read by the watchdog only after the wait confirms
    // it is there.
    std::optional<RunOutcome> outcome;
};

// The worker's copy of the shared pointer keeps the channel alive after the watchdog has returned.
void gpu_worker(ChildSpec command, milliseconds run_limit, std::shared_ptr<GpuChannel> channel)
{
    // The overall run limit still applies inside the worker, so even an abandoned CUDA run has an
    // end.
    RunOutcome outcome = run_to_end(std::move(command), run_limit);
    std::lock_guard lock(channel->mutex);
    channel->outcome = std::move(outcome);
    channel->sent.notify_all();
}

std::string one_decimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Runs the CUDA build on a worker thread and waits for it no longer than the limit. After a
// time-out nothing waits for the worker: it and its process end on their own.
RunOutcome run_under_watchdog(const ChildSpec& command, const SpeechEngineRequest& request,
    const SpeechEngineSetup& setup, milliseconds run_limit)
{
    auto channel = std::make_shared<GpuChannel>();
    // This wait is separate from the run limit: for "medium" and 20 s of speech the watchdog waits
    // 30 s while the worker's run may last 200 s.
    milliseconds limit = setup.limits.gpu_limit(request.model_size, request.speech_seconds);
    try {
        // The thread gets its own copy of the command, because it can outlive the caller's
        // reference; a failed thread start throws std::system_error.
        std::thread(gpu_worker, command, run_limit, channel).detach();
    } catch (const std::system_error& error) {
        return StartError{ error.what() };
    }

    std::unique_lock lock(channel->mutex);
    // The predicate covers an outcome posted before the wait began and any spurious wake-up.
    if (channel->sent.wait_for(lock, limit, [&] { return channel->outcome.has_value(); }))
        return std::move(*channel->outcome);
    setup.console.err("[GPU Watchdog] Execution exceeded "
        + std::to_string(duration_cast<seconds>(limit).count()) + "s timeout for model '" + request.model_size
        + "' (speech duration: " + one_decimal(request.speech_seconds) + "s). Cascading to CPU.");
    // This text reaches the console through report_first_failure before the CPU run replaces the
    // outcome.
    return TimedOut{ "GPU Timeout" };
}

bool succeeded(const RunOutcome& outcome)
{
    auto* exited = std::get_if<Exited>(&outcome);
    // A zero exit counts as success even when standard error reports an empty model, so that case
    // gets no CPU run; the check further down turns it into a failure.
    return exited && exited->code == 0;
}

void report_first_failure(const RunOutcome& outcome, const EngineConsole& console)
{
    if (auto* exited = std::get_if<Exited>(&outcome)) {
        console.err("[GPU Driver Alert] Whisper CUDA exited with status " + std::to_string(exited->code)
            + ": " + lossy_utf8(exited->err));
        return;
    }
    // Any outcome that is not Exited is one of the other two alternatives.
    const std::string& text = std::holds_alternative<StartError>(outcome) ? std::get<StartError>(outcome).text
                                                                          : std::get<TimedOut>(outcome).text;
    console.err("[GPU Process Alert] Error running GPU sidecar: " + text);
}

} // namespace

SpeechEngineOutcome run_speech_engine(const SpeechEngineRequest& request, const SpeechEngineSetup& setup)
{
    const EngineConsole& console = setup.console;
    auto model_path = whisper_model_path(setup.models_folder, request.model_size);

    // An empty path stands for a missing model so the command can still be built; a build error is
    // reported before the missing-model message.
    WhisperCommandInputs inputs{
        .model_path = model_path.value_or(std::filesystem::path()),
        .wav_path = request.wav_path,
        .threads = engine_thread_count(),
        .prompt = std::string(initial_prompt(request.language)),
        .language = request.language,
        .use_gpu = request.use_gpu,
    };
    auto command = build_whisper_command(setup.folders, setup.environment, inputs);
    if (!command)
        return EngineBuildFailure{ command.error().message };
    // A size that is not a plain file name would point the engine at a file elsewhere.
    if (!model_path) {
        console.err("[Whisper] Model size '" + request.model_size
            + "' is not a file name; the model counts as missing");
        return EngineFailure{ MODEL_UNAVAILABLE };
    }

    auto started = steady_clock::now();
    milliseconds run_limit = setup.limits.run_limit(request.speech_seconds);
    RunOutcome outcome = request.use_gpu ? run_under_watchdog(*command, request, setup, run_limit)
                                         : run_to_end(*command, run_limit);
    // Decided before any fallback: "GPU" only when the CUDA run succeeded, "CPU" for a CPU request
    // or a CPU takeover.
    std::string engine = request.use_gpu && succeeded(outcome) ? "GPU" : "CPU";

    if (!succeeded(outcome)) {
        report_first_failure(outcome, console);
        // A failed CPU request is not run again.
        if (request.use_gpu) {
            console.out("GPU Engine failed/timed out, safely cascading to CPU fallback...");
            std::this_thread::sleep_for(setup.limits.fallback_pause);
            inputs.use_gpu = false;
            auto fallback = build_whisper_command(setup.folders, setup.environment, inputs);
            if (!fallback)
                return EngineBuildFailure{ fallback.error().message };
            // The CPU run gets the full run limit anew, even after the GPU attempt.
            outcome = run_to_end(*fallback, run_limit);
        }
    }
    // Measured from before the first attempt, so it includes a failed GPU attempt, the pause and
    // the CPU run.
    auto whisper_ms
        = static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - started).count());

    if (auto* failed = std::get_if<StartError>(&outcome)) {
        console.err("Launch Error: " + failed->text);
        return EngineFailure{ ENGINE_START_FAILED };
    }
    if (auto* ended = std::get_if<TimedOut>(&outcome)) {
        console.err("Engine Error (timeout): " + ended->text);
        return EngineFailure{ TRANSCRIPTION_FAILED };
    }
    // StartError and TimedOut have returned, so only Exited remains.
    auto& exited = std::get<Exited>(outcome);
    // A damaged model may even end in success, with no text that would pass for silence.
    const bool empty_model = engine_loaded_empty_model(exited.err);
    if (exited.code == 0 && !empty_model)
        return EngineTranscript{ parse_engine_output(exited.out), engine, whisper_ms };
    // Decoded lossily once, both for the console and for the phrase search below.
    std::string error_output = lossy_utf8(exited.err);
    console.err("Engine Error (" + std::to_string(exited.code) + "): " + error_output);
    if (empty_model)
        return EngineFailure{ MODEL_UNAVAILABLE };
    // A crash or a kill cut the run short wherever it was: what it wrote until then, the
    // model's loading included, does not say why.
    if (exited.signal)
        return EngineFailure{ TRANSCRIPTION_FAILED };
    // Only a normal exit with a failure status reaches the phrase search, after the empty-model
    // and signal cases.
    return EngineFailure{ std::string(engine_failure_message(error_output)) };
}

} // namespace velmorin
