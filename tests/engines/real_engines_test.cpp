// The real engines, built by scripts/install-engines into the build's side-program folder, with
// tiny random-weight models each test writes itself: a dictation through whisper-cli polished
// by llama-server, and a polish through the one-shot program. What the models say is noise, so
// the tests check the paths (the engines accept the command lines, answer, and end), never the
// words.

#include "engines/real_engine_files.h"
#include "llm_server/llama_stand_ins.h"
#include "modules/audio/audio_state.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "modules/files/side_programs.h"
#include "modules/llm/llm_output.h"
#include "modules/llm/polish.h"
#include "modules/llm/polish_prompts.h"
#include "modules/settings/app_config.h"
#include "modules/whisper/transcription_pipeline.h"
#include "support/fake_desktop.h"
#include "support/recording_event_sink.h"
#include "support/stored_history.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

namespace {

const fs::path LLAMA_TREE = BUILD_DIR / "engines" / "llama.cpp";
constexpr char const* KEY = "vlk-real-engines-key";
constexpr char const* MODEL = "phi-3-mini.gguf";

std::string whole(const Child& child)
{
    return "stdout:\n" + child.stdout_text() + "\nstderr:\n" + child.stderr_text();
}

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data folder with both models and the settings of a polished dictation.
class EngineRig {
public:
    EngineRig()
    {
        for (const char* program : { "whisper-cli", "llama-server", "llama-completion" }) {
            if (!fs::exists(PROGRAM_DIR / "bin" / triple_file_name(program)))
                ADD_FAILURE() << program << " is not built into " << PROGRAM_DIR / "bin"
                              << ": run scripts/install-engines first";
        }
        fs::create_directories(data_dir());
        fs::create_directories(bed.models());
        auto writer = spawn_child({ .program = "/usr/bin/python3",
            .arguments = { MODEL_WRITER.string(), LLAMA_TREE.string(),
                (data_dir() / "ggml-small.bin").string(), (bed.models() / MODEL).string() },
            .environment = inherited_environment() });
        if (!writer) {
            ADD_FAILURE() << writer.error().message;
            return;
        }
        auto status = (*writer)->wait_for_exit(GENEROUS);
        EXPECT_EQ(status, 0) << whole(**writer);

        AppConfig config;
        config.has_onboarded = true;
        config.use_gpu = false;
        // A language without an initial prompt: the speech model's decoder is shaped for that.
        config.language = "de";
        config.ai_polish = true;
        config.model_size = "small";
        EXPECT_TRUE(save_config_file(config));
    }

    LlamaFolders folders() const { return { PROGRAM_DIR, PROGRAM_DIR, bed.empty_folder() / "no-such-bin" }; }
    std::string latency_log() const { return read_file(logs_dir() / "latency.log"); }

    LlamaTestBed bed;
};

std::string process_file(pid_t pid, const char* name)
{
    auto text = file_text(fs::path("/proc") / std::to_string(pid) / name);
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

} // namespace

TEST(RealEngines, DictationGoesThroughTheSpeechEngineAndTheResidentServer)
{
    EngineRig rig;
    LlmServerSettings settings;
    settings.port = free_loopback_port();
    settings.readiness_attempts = 3000;
    settings.folders = rig.folders();
    auto manager = LlmServerManager::create(KEY, settings);
    auto ready = manager->ensure_running(MODEL, false);
    ASSERT_TRUE(ready) << ready.error().message << "\n" << read_file(logs_dir() / "llama-server.log");

    // The key reaches the server through its environment only.
    auto pid = manager->server_pid();
    ASSERT_TRUE(pid);
    EXPECT_THAT(process_file(*pid, "cmdline"), Not(HasSubstr(KEY)));
    EXPECT_THAT(process_file(*pid, "environ"), HasSubstr(std::string("\nLLAMA_API_KEY=") + KEY + "\n"));

    RecordingEventSink events;
    FakeDesktop desktop;
    desktop.windows->set_foreground(7);
    std::vector<std::string> engine_console;
    EngineLimits limits;
    limits.run_limit = [](double) { return std::chrono::milliseconds(GENEROUS); };
    SpeechEngineSetup engine{ { PROGRAM_DIR, PROGRAM_DIR }, data_dir(), inherited_environment(), limits,
        { [&](std::string_view line) { engine_console.emplace_back(line); },
            [&](std::string_view line) { engine_console.emplace_back(line); } } };
    DictationServices services{ events, manager, desktop.windows,
        { desktop.clipboard, desktop.keys, desktop.windows, [](std::chrono::milliseconds) {} }, engine,
        { rig.folders(), std::chrono::milliseconds(GENEROUS) } };
    AudioState audio;
    audio.samples = recording();
    audio.target_window = 4242;
    process_recording(services, audio);

    std::string console;
    for (const auto& line : engine_console)
        console += line + "\n";
    ASSERT_EQ(events.named("transcription-result").size(), 1u) << console;
    auto result = events.named("transcription-result")[0].payload;
    EXPECT_EQ(result["engine"], "CPU");
    EXPECT_NE(result["text"], "");
    EXPECT_THAT(console, Not(HasSubstr("usage")));

    // The speech engine's text, then the server's polish, timed in both latency lines.
    auto history = stored_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_NE(history[0].raw_text.value_or(""), "");
    auto log = rig.latency_log();
    EXPECT_TRUE(
        std::regex_search(log, std::regex(R"(\[AI Polish\] path=warm-server model=phi-3-mini\.gguf \d+ms)")))
        << log;
    std::smatch line;
    ASSERT_TRUE(std::regex_search(log, line,
        std::regex(
            R"(T4-T3 \(AI Polish\): (\d+)ms .*\[Engine: CPU \| Whisper: small \| LLM: phi-3-mini\.gguf )")))
        << log;
    EXPECT_GT(std::stoul(line[1]), 0u) << line[0];
}

TEST(RealEngines, OneShotPolishEndsWithOnlyTheAnswer)
{
    EngineRig rig;
    constexpr std::string_view DICTATED = "please send the report to the whole team";

    // The one-shot program, run as the polish runs it, writes the prompt's echo, the answer and
    // the end token, and exits by itself.
    auto prompt = data_dir() / "prompt.txt";
    write_file(prompt,
        fill_chat_template(chat_template_for(MODEL), build_system_prompt("professional", "de"), DICTATED));
    auto found = locate_llama_binary(rig.folders(), "llama-completion");
    ASSERT_TRUE(found);
    // llama-completion's logger is not flushed at exit, so on a loaded machine a run can lose the
    // tail of its output (the polish then keeps the dictated text); one of a few runs is whole.
    constexpr int RUNS = 3;
    std::string out;
    std::string last_run;
    for (int attempt = 0; attempt < RUNS && !one_shot_answer_ended(out); ++attempt) {
        auto run = spawn_child({ .program = found->program,
            .arguments = one_shot_arguments(rig.bed.models() / MODEL, prompt, false),
            .environment = llama_environment(rig.folders(), found->folder, inherited_environment()),
            .working_directory = found->folder });
        ASSERT_TRUE(run) << run.error().message;
        ASSERT_EQ((*run)->wait_for_exit(GENEROUS), 0) << whole(**run);
        out = (*run)->stdout_text();
        last_run = whole(**run);
    }
    std::smatch answer;
    ASSERT_TRUE(std::regex_search(out, answer, std::regex(R"(=== OUTPUT ===([^\n]+)\[end of text\]\s*$)")))
        << last_run;

    PolishOptions options{ rig.folders(), std::chrono::milliseconds(GENEROUS) };
    const std::regex polished(R"(\[AI Polish\] path=cold-cli model=phi-3-mini\.gguf \d+ms)");
    std::string console;
    std::string errors;
    for (int attempt = 0; attempt < RUNS && !std::regex_search(rig.latency_log(), polished); ++attempt) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        polish_text(nullptr, DICTATED, false, MODEL, "professional", "de", options);
        console = testing::internal::GetCapturedStdout();
        errors = testing::internal::GetCapturedStderr();
    }
    EXPECT_THAT(console, HasSubstr(found->program.string()));
    EXPECT_THAT(errors, Not(HasSubstr("❌"))) << console;
    auto log = rig.latency_log();
    EXPECT_TRUE(std::regex_search(log, polished)) << log << console << errors;
}
