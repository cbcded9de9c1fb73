/*
 * Runs run_speech_engine against prebuilt fake whisper programs, symlinked into a throwaway
 * install that EngineRig builds. Each fake reads a .script.json beside it that sets its standard
 * output, standard error, exit code, signal or hang. It then writes a record file with its working
 * folder, PATH, library path, arguments and pid. Tests check which variant comes back
 * (EngineTranscript, EngineFailure or EngineBuildFailure), the console lines gathered through the
 * setup's two callbacks, and how a failed or hung GPU build falls back to the CPU build.
 */
#include "modules/transliterate/hinglish.h"
#include "modules/whisper/engine_output.h"
#include "modules/whisper/speech_engine.h"
#include "modules/whisper/transcript_cleanup.h"
#include "modules/whisper/whisper_command.h"
#include "support/stand_in_needing_a_library.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

using namespace velmorin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The folder of fake programs, given at build time. install links from here by build name.
const fs::path FAKES = VELMORIN_FAKES_DIR;

// An installed program in a temporary folder: resource folder with bin/, a data folder with
// a speech model, and a WAV file.
class EngineRig {
public:
    // Clears the folder first, so leftovers from an earlier process with the same pid and count
    // cannot affect the run. The WAV is only a header prefix padded with zeros to 44 bytes.
    EngineRig()
    {
        fs::remove_all(m_root);
        fs::create_directories(bin());
        fs::create_directories(models());
        test_support::write_file(models() / "ggml-small.bin", "model");
        std::string wav = "RIFF----WAVEfmt ";
        wav.resize(44, '\0');
        test_support::write_file(wav_path(), wav);
    }
    ~EngineRig() { fs::remove_all(m_root); }

    fs::path resource() const { return m_root / "app"; }
    fs::path bin() const { return resource() / "bin"; }
    fs::path models() const { return m_root / "data"; }
    fs::path wav_path() const { return m_root / "speech.wav"; }
    // Records are named after the build, not the installed file name, so a build installed under a
    // platform-suffixed name still records to record(build).
    fs::path record(const std::string& name) const { return m_root / (name + ".record.json"); }

    // Installs a stand-in under `file_name` and gives it a script; it records how it was run.
    void install(const std::string& build, const std::string& file_name, json script = json::object())
    {
        // The link gives the program its installed name. The script goes to that name plus
        // ".script.json", and its "record" key tells the program where to write.
        fs::create_symlink(FAKES / build, bin() / file_name);
        script["record"] = record(build).string();
        test_support::write_file(bin() / (file_name + ".script.json"), script.dump());
    }

    // nullopt means the build never ran, which several tests assert with EXPECT_FALSE.
    std::optional<json> recorded(const std::string& build) const
    {
        if (!fs::exists(record(build)))
            return std::nullopt;
        return json::parse(test_support::read_file(record(build)));
    }

    // For a stand-in that may still be starting when the runner has returned.
    json await_record(const std::string& build) const
    {
        // If no record appears within 30 s, this yields pid 0, so the caller's ASSERT_GT fails
        // instead of the parse throwing.
        test_support::wait_until([&] { return fs::exists(record(build)); }, 30s);
        return recorded(build).value_or(json{ { "pid", 0 } });
    }

    // Both folders are the resource folder. The two callbacks append standard-output and
    // standard-error console lines to out and err and capture this, so the rig must outlive the
    // run.
    SpeechEngineSetup setup(EngineLimits limits = quick_limits())
    {
        return { { resource(), resource() }, models(), m_environment, std::move(limits),
            { [this](std::string_view line) { out.emplace_back(line); },
                [this](std::string_view line) { err.emplace_back(line); } } };
    }

    // 30 s limits keep normal runs from timing out on a slow machine. A 1 ms fallback pause keeps
    // fallback tests fast.
    static EngineLimits quick_limits()
    {
        EngineLimits limits;
        limits.gpu_limit = [](std::string_view, double) { return std::chrono::milliseconds(30s); };
        limits.run_limit = [](double) { return std::chrono::milliseconds(30s); };
        limits.fallback_pause = 1ms;
        return limits;
    }

    // The speech length of 3.0 s is what the watchdog message reports as "speech duration: 3.0s".
    SpeechEngineRequest request(bool use_gpu, std::string language = "en", std::string model_size = "small")
    {
        return { std::move(model_size), wav_path(), std::move(language), use_gpu, 3.0 };
    }

    std::vector<std::string> out;
    std::vector<std::string> err;

private:
    static inline int s_count = 0;
    // The pid and per-process count make each rig's folder distinct within one test process and
    // across test processes run in parallel.
    fs::path m_root = fs::temp_directory_path()
        / ("speech-engine-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count));
    // The engine's PATH is expected to start with this value, followed by bin, the resource folder
    // and bin/vulkan-fallback.
    Environment m_environment = { { "PATH", "/usr/bin" }, { "HOME", "/nowhere" } };
};

// What whisper-cli prints as it starts to load a model, and when it takes a damaged one for empty.
const std::string LOADING = "whisper_init_from_file_with_params_no_state: loading model from 'm.bin'\n";
const std::string EMPTY_MODEL
    = "whisper_model_load: WARN no tensors loaded from model file - assuming empty model for testing\n";

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

// A CPU run reports "CPU" and prints no console lines on success. The engine runs inside the
// canonical bin folder, and "hi_to_en" yields "-l hi", the translate prompt, "-tr" and finally
// "-ng".
TEST(SpeechEngine, CpuRunGivesTheParsedTranscript)
{
    EngineRig rig;
    rig.install("whisper-cli", "whisper-cli-x86_64-unknown-linux-gnu",
        { { "stdout", "\n [00:00.000 --> 00:02.000]  Hello there.\r\nSecond line.\n" } });
    auto outcome = run_speech_engine(rig.request(false, "hi_to_en"), rig.setup());

    auto* transcript = std::get_if<EngineTranscript>(&outcome);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->text, "Hello there. Second line.");
    EXPECT_EQ(transcript->engine, "CPU");
    EXPECT_TRUE(rig.out.empty());
    EXPECT_TRUE(rig.err.empty());

    auto record = *rig.recorded("whisper-cli");
    auto bin = rig.bin().string();
    EXPECT_EQ(record["cwd"], fs::canonical(rig.bin()).string());
    EXPECT_EQ(
        record["path"], "/usr/bin:" + bin + ":" + rig.resource().string() + ":" + bin + "/vulkan-fallback");
    EXPECT_EQ(record["library_path"], bin + ":" + rig.resource().string());
    auto arguments = record["arguments"].get<std::vector<std::string>>();
    std::vector<std::string> expected = { "-m", (rig.models() / "ggml-small.bin").string(), "-f",
        rig.wav_path().string(), "-l", "hi", "-nt", "-t", engine_thread_count(), "--prompt",
        std::string(initial_prompt("hi_to_en")), "-tr", "-nfa", "-ng" };
    EXPECT_EQ(arguments, expected);
}

// A resource folder given relative to the working folder: the engine starts inside its own
// folder and still finds the library kept beside it.
TEST(SpeechEngine, AnEngineInARelativeFolderFindsTheLibraryBesideIt)
{
    // Success is judged by "library found" in the transcript text. The err lines are shown if no
    // transcript comes back.
    EngineRig rig;
    test_support::StandInNeedingALibrary stand_in(rig.resource().parent_path(), "app/bin", "whisper-cli");
    auto setup = rig.setup();
    // Both folders are passed as the relative path "app" instead of the rig's absolute resource
    // folder.
    setup.folders = { "app", "app" };
    auto outcome = run_speech_engine(rig.request(false), std::move(setup));

    auto* transcript = std::get_if<EngineTranscript>(&outcome);
    ASSERT_TRUE(transcript) << testing::PrintToString(rig.err);
    EXPECT_NE(transcript->text.find("library found"), std::string::npos) << transcript->text;
}

// The GPU build's arguments end at "-nfa" with no "-ng", and the CPU build is never started.
TEST(SpeechEngine, GpuRunThatSucceedsIsLabelledGpu)
{
    EngineRig rig;
    rig.install("whisper-cuda", "whisper-cuda", { { "stdout", " Fast words.\n" } });
    rig.install("whisper-cli", "whisper-cli");
    auto outcome = run_speech_engine(rig.request(true), rig.setup());

    auto* transcript = std::get_if<EngineTranscript>(&outcome);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->text, "Fast words.");
    EXPECT_EQ(transcript->engine, "GPU");
    EXPECT_EQ(rig.recorded("whisper-cuda").value()["arguments"].back(), "-nfa");
    EXPECT_FALSE(rig.recorded("whisper-cli"));
}

// Without whisper-cuda, a GPU request fails with ENGINE_NOT_FOUND and does not fall back to
// whisper-cli. An empty bin folder fails the same way in CPU mode.
TEST(SpeechEngine, MissingEngineIsABuildFailureWithoutTryingTheOtherBuild)
{
    EngineRig rig;
    rig.install("whisper-cli", "whisper-cli");
    auto gpu = run_speech_engine(rig.request(true), rig.setup());
    ASSERT_TRUE(std::holds_alternative<EngineBuildFailure>(gpu));
    EXPECT_EQ(std::get<EngineBuildFailure>(gpu).error, ENGINE_NOT_FOUND);
    EXPECT_FALSE(rig.recorded("whisper-cli"));

    EngineRig empty;
    auto cpu = run_speech_engine(empty.request(false), empty.setup());
    ASSERT_TRUE(std::holds_alternative<EngineBuildFailure>(cpu));
}

// A GPU exit with status 1 yields one alert line on err that quotes the exit status and the
// program's standard error, and one notice on out, before the CPU build runs with "-ng".
TEST(SpeechEngine, FailingCudaRunFallsBackToTheCpuBuild)
{
    EngineRig rig;
    rig.install(
        "whisper-cuda", "whisper-cuda", { { "stderr", "CUDA error: out of memory\n" }, { "exit_code", 1 } });
    rig.install("whisper-cli", "whisper-cli", { { "stdout", " Slow words.\n" } });
    auto outcome = run_speech_engine(rig.request(true), rig.setup());

    auto* transcript = std::get_if<EngineTranscript>(&outcome);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->text, "Slow words.");
    EXPECT_EQ(transcript->engine, "CPU");
    ASSERT_EQ(rig.err.size(), 1u);
    EXPECT_TRUE(starts_with(rig.err[0], "[GPU Driver Alert] Whisper CUDA exited with status 1: "));
    EXPECT_NE(rig.err[0].find("CUDA error: out of memory"), std::string::npos);
    EXPECT_EQ(rig.out,
        std::vector<std::string>{ "GPU Engine failed/timed out, safely cascading to CPU fallback..." });
    EXPECT_EQ(rig.recorded("whisper-cli").value()["arguments"].back(), "-ng");
}

// The GPU limit is 50 ms, which the watchdog line prints in whole seconds as "0s". The medium
// model file is written so the size is accepted.
TEST(SpeechEngine, WatchdogDoesNotWaitForAHungCudaRun)
{
    EngineRig rig;
    rig.install("whisper-cuda", "whisper-cuda", { { "hang", true } });
    rig.install("whisper-cli", "whisper-cli");
    auto limits = EngineRig::quick_limits();
    limits.gpu_limit = [](std::string_view, double) { return std::chrono::milliseconds(50); };
    auto request = rig.request(true, "en", "medium");
    test_support::write_file(rig.models() / "ggml-medium.bin", "model");
    auto outcome = run_speech_engine(request, rig.setup(limits));

    auto* transcript = std::get_if<EngineTranscript>(&outcome);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->engine, "CPU");
    EXPECT_EQ(rig.err,
        (std::vector<std::string>{
            "[GPU Watchdog] Execution exceeded 0s timeout for model 'medium' (speech duration: 3.0s). "
            "Cascading to CPU.",
            "[GPU Process Alert] Error running GPU sidecar: GPU Timeout",
        }));
    // The abandoned CUDA process still runs on its own.
    pid_t cuda = rig.await_record("whisper-cuda")["pid"];
    ASSERT_GT(cuda, 0);
    EXPECT_EQ(::kill(cuda, 0), 0);
}

// Each case runs the CPU build alone. The console line starts with the exit status, e.g. -1 & 0xff
// = 255, and a death by SIGKILL shows as 137, the same as an exit with 128 + SIGKILL. The message
// itself comes from standard error, so those two 137 cases differ by whether the model failed to
// load. An empty model gives MODEL_UNAVAILABLE even after exit 0. A size reaching outside the data
// folder is rejected with a "[Whisper] Model size" line.
TEST(SpeechEngine, EngineFailuresBecomeUserMessages)
{
    struct Case {
        std::string name;
        json script;
        std::string model_size;
        std::string message;
        std::string console_start;
    };
    const Case cases[] = {
        { "model missing", json::object(), "medium", MODEL_UNAVAILABLE, "Engine Error (2): " },
        { "cuda in error", { { "stderr", "ggml_cuda: CUDA device lost\n" }, { "exit_code", 3 } }, "small",
            GPU_MEMORY_FULL, "Engine Error (3): " },
        { "anything else", { { "stderr", "segfault\n" }, { "exit_code", -1 & 0xff } }, "small",
            TRANSCRIPTION_FAILED, "Engine Error (255): " },
        { "killed after naming its model", { { "stderr", LOADING }, { "signal", SIGKILL } }, "small",
            TRANSCRIPTION_FAILED, "Engine Error (137): " },
        { "the status of a kill, but exited after a model that failed to load",
            { { "stderr", LOADING + "whisper_init_with_params_no_state: failed to load model\n" },
                { "exit_code", 128 + SIGKILL } },
            "small", MODEL_UNAVAILABLE, "Engine Error (137): " },
        { "a model loaded as empty, then a crash",
            { { "stderr", LOADING + EMPTY_MODEL }, { "signal", SIGABRT } }, "small", MODEL_UNAVAILABLE,
            "Engine Error (134): " },
        { "a model loaded as empty, then success without text",
            { { "stderr", LOADING + EMPTY_MODEL }, { "stdout", "" } }, "small", MODEL_UNAVAILABLE,
            "Engine Error (0): " },
        { "size outside the data folder", json::object(), "../small", MODEL_UNAVAILABLE,
            "[Whisper] Model size" },
    };
    for (const auto& c : cases) {
        EngineRig rig;
        rig.install("whisper-cli", "whisper-cli", c.script);
        auto outcome = run_speech_engine(rig.request(false, "en", c.model_size), rig.setup());
        ASSERT_TRUE(std::holds_alternative<EngineFailure>(outcome)) << c.name;
        EXPECT_EQ(std::get<EngineFailure>(outcome).message, c.message) << c.name;
        ASSERT_FALSE(rig.err.empty()) << c.name;
        EXPECT_TRUE(starts_with(rig.err.back(), c.console_start)) << c.name << ": " << rig.err.back();
        EXPECT_TRUE(rig.out.empty()) << c.name; // no fallback in CPU mode
    }
}

// The file exists but cannot be executed, so starting fails. Two err lines are expected, the first
// with the GPU sidecar prefix even though this is a CPU request.
TEST(SpeechEngine, EngineThatCannotStartIsReported)
{
    EngineRig rig;
    test_support::write_file(rig.bin() / "whisper-cli", "not a program");
    auto outcome = run_speech_engine(rig.request(false), rig.setup());
    ASSERT_TRUE(std::holds_alternative<EngineFailure>(outcome));
    EXPECT_EQ(std::get<EngineFailure>(outcome).message, ENGINE_START_FAILED);
    ASSERT_EQ(rig.err.size(), 2u);
    EXPECT_TRUE(starts_with(rig.err[0], "[GPU Process Alert] Error running GPU sidecar: start "));
    EXPECT_TRUE(starts_with(rig.err[1], "Launch Error: start "));
}

// The run limit here is 10 s while the program never ends, so the limit decides the outcome.
TEST(SpeechEngine, CpuRunThatNeverEndsIsEndedAtItsLimit)
{
    EngineRig rig;
    rig.install("whisper-cli", "whisper-cli", { { "hang", true } });
    auto limits = EngineRig::quick_limits();
    // Long enough for the stand-in to start and say who it is on a busy machine (a sanitizer
    // build's start takes a fraction of a second); the fault, a run never ended, is endless.
    limits.run_limit = [](double) { return std::chrono::milliseconds(10s); };
    auto outcome = run_speech_engine(rig.request(false), rig.setup(limits));

    ASSERT_TRUE(std::holds_alternative<EngineFailure>(outcome));
    EXPECT_EQ(std::get<EngineFailure>(outcome).message, TRANSCRIPTION_FAILED);
    ASSERT_EQ(rig.err.size(), 2u);
    EXPECT_TRUE(starts_with(rig.err[1], "Engine Error (timeout): "));
    pid_t engine = rig.await_record("whisper-cli")["pid"];
    ASSERT_GT(engine, 0);
    // kill with signal 0 failing shows the hung CPU process was ended and reaped, unlike the
    // abandoned GPU process above.
    EXPECT_EQ(::kill(engine, 0), -1); // ended and reaped
}

// The raw Devanagari transcript goes through transliteration and then cleanup: "भाई भाई ठीक है"
// becomes "bhai bhai theek hai", then "Bhai theek hai." with the repeat removed, counting at least
// one fix.
TEST(SpeechEngine, AHinglishRecordingBecomesCleanedRomanText)
{
    EngineRig rig;
    rig.install("whisper-cli", "whisper-cli", { { "stdout", " भाई भाई ठीक है\n" } });
    auto outcome = run_speech_engine(rig.request(false, "hinglish"), rig.setup());
    auto* transcript = std::get_if<EngineTranscript>(&outcome);
    ASSERT_TRUE(transcript);
    auto cleaned = clean_transcript(transliterate_to_hinglish(transcript->text));
    EXPECT_EQ(cleaned.text, "Bhai theek hai.");
    EXPECT_GE(cleaned.fixes, 1u);
}
