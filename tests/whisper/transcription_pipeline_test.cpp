/*
 * Runs recorded audio through process_recording and start_transcription_thread end to end and
 * checks what comes out. A PipelineRig builds each run: saved settings and a model file in the
 * data folder, an engine symlink whose output and exit code come from a JSON script beside it, a
 * llama test bed for the polish step, and fake clipboard, keys and windows. Each test edits the
 * rig, saves the config, then runs, because the run uses the saved settings and the script on
 * disk. The checks then read the emitted events, the stored history, the stats, the latency log,
 * the temp folder and the pasted key batches.
 */
#include "llm_server/llama_stand_ins.h"
#include "modules/audio/audio_preparation.h"
#include "modules/audio/audio_state.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "modules/llm/app_category.h"
#include "modules/llm/polish_prompts.h"
#include "modules/settings/app_config.h"
#include "modules/settings/app_stats.h"
#include "modules/whisper/transcript_cleanup.h"
#include "modules/whisper/transcription_pipeline.h"
#include "modules/whisper/whisper_command.h"
#include "support/fake_desktop.h"
#include "support/locked_history.h"
#include "support/recording_event_sink.h"
#include "support/stored_history.h"
#include "support/unreadable_files.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numbers>
#include <stdexcept>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Already capitalised and ending in a period, so clean-up leaves it as it is and tests can compare
// result payloads against it directly.
constexpr char const* SPOKEN = "Please send the report to the whole team before noon.";
// Expected onboarding message when the engine's output is empty.
constexpr char const* NO_SPEECH = "No speech detected. Please check your microphone and try speaking again.";
// Expected onboarding message for a recording below the length threshold, sent before the engine
// runs.
constexpr char const* TOO_BRIEF = "Audio clip too brief or silent. Hold the shortcut while speaking clearly.";
// Stored in the audio state as the window in front at recording start; the rig puts window 7 in
// front instead, so the focus check shows the paste follows the stored handle.
constexpr WindowHandle TARGET = 4242;

// Half a second of quiet, a tone, then quiet again: speech the trimming keeps.
std::vector<float> recording(std::size_t count)
{
    // Quiet in the first and last quarter, a 440 Hz tone at 16 kHz in between: 48000 samples give
    // a tone over samples 12000 to 35999; 1599 samples give one over 399 to 1199.
    std::vector<float> samples(count, 0.0f);
    for (std::size_t i = count / 4; i < count - count / 4; ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000.0));
    return samples;
}

// Onboarded, so the normal dictation path runs; GPU off, so results report the engine as "CPU";
// polish off, so cases must opt into it.
AppConfig onboarded_config()
{
    AppConfig config;
    config.has_onboarded = true;
    config.use_gpu = false;
    config.language = "en";
    config.ai_polish = false;
    return config;
}

// A data folder with settings and a speech model, the stand-in speech engine in a resource
// folder, the stand-in llama-cli for the polish, and the desktop doubles.
class PipelineRig {
public:
    PipelineRig()
    {
        // The bin folder must exist before install_engine can put the symlink into it.
        fs::create_directories(bin());
        // The model's file name is where the latency log's "Whisper: small" comes from.
        write_file(data_dir() / "ggml-small.bin", "model");
        hears(SPOKEN);
        configure(onboarded_config());
        audio->samples = recording(48000);
        audio->target_window = TARGET;
        desktop.windows->set_foreground(7);
    }

    // Writes the config to disk; cases change a copy and save it again after their changes, so the
    // run sees them.
    void configure(const AppConfig& config) { EXPECT_TRUE(save_config_file(config)); }
    void install_engine()
    {
        // create_symlink throws if the path exists, and hears is called by the constructor and
        // again by tests, so the link is made only once.
        if (!fs::exists(bin() / ENGINE))
            fs::create_symlink(fs::path(VELMORIN_FAKES_DIR) / "whisper-cli", bin() / ENGINE);
    }
    void hears(std::string_view transcript, int exit_code = 0)
    {
        install_engine();
        // Wraps the transcript in a newline and a leading space so the pipeline's trimming is
        // exercised; a non-zero exit_code makes the engine fail.
        json script{ { "stdout", "\n " + std::string(transcript) + "\n" }, { "exit_code", exit_code } };
        write_file(bin() / (std::string(ENGINE) + ".script.json"), script.dump());
    }
    // Without the link, the run reports an "Engine Error: " message.
    void remove_engine() { fs::remove(bin() / ENGINE); }

    DictationServices services()
    {
        EngineLimits limits;
        limits.gpu_limit = [](std::string_view, double) { return std::chrono::milliseconds(30s); };
        limits.run_limit = [](double) { return std::chrono::milliseconds(30s); };
        // Both console callbacks append into engine_console, so every line the engine reports is
        // kept for inspection.
        SpeechEngineSetup engine{ { resource(), resource() }, data_dir(), { { "PATH", "/usr/bin" } }, limits,
            { [this](std::string_view line) { engine_console.emplace_back(line); },
                [this](std::string_view line) { engine_console.emplace_back(line); } } };
        PolishOptions polish{ stand_in_folders(bed.empty_folder()), 20s };
        // The last paste argument takes a duration and returns at once, so paste steps take no
        // time in tests.
        return { events, nullptr, desktop.windows,
            { desktop.clipboard, desktop.keys, desktop.windows, [](std::chrono::milliseconds) {} }, engine,
            polish };
    }

    // Runs on the calling thread, so every event and file is in place when it returns.
    void run() { process_recording(services(), *audio); }

    std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (const auto& event : events.events())
            names.push_back(event.name);
        return names;
    }
    // Takes the first event with that name; at(0) throws if none was emitted.
    Json payload(std::string_view name) const { return events.named(name).at(0).payload; }
    std::string latency_log() const { return read_file(logs_dir() / "latency.log"); }
    fs::path temp_folder() const { return data_dir() / "temp"; }
    std::string cli_prompt() const { return read_json_lines(bed.cli_record()).at(0).at("prompt"); }
    // Recomputes the speech length the trimming keeps from the default recording, so stats and log
    // checks need no hard-coded figure.
    double speech_seconds() const { return prepare_recording(recording(48000), 16000).speech_seconds; }

    LlamaTestBed bed;
    RecordingEventSink events;
    FakeDesktop desktop;
    std::shared_ptr<AudioState> audio = std::make_shared<AudioState>();
    std::vector<std::string> engine_console;

private:
    // The script file name is built from this name plus ".script.json".
    static constexpr char const* ENGINE = "whisper-cli-x86_64-unknown-linux-gnu";
    fs::path resource() { return bed.home().root() / "app"; }
    fs::path bin() { return resource() / "bin"; }
};

// Nothing means no history row, no counted session, no latency log and no key batches; Pasted
// gives one row without raw text; Polished gives one row that keeps the raw text.
enum class Outcome { Nothing, Pasted, Polished };
// Absent means the run left no temp folder; LeftEmpty means the folder exists but holds no files.
enum class TempFolder { Absent, LeftEmpty };

} // namespace

TEST(TranscriptionPipeline, EachPathEmitsItsEventsInOrder)
{
    struct Case {
        const char* name;
        std::function<void(PipelineRig&, AppConfig&)> arrange;
        std::vector<std::string> events;
        Outcome outcome;
        TempFolder temp;
    };
    // Both helpers only change the rig and the config, so cases combine them before the loop saves
    // the config.
    const auto not_onboarded = [](PipelineRig&, AppConfig& config) { config.has_onboarded = false; };
    // A model and the setting are both needed: the "no model installed" case shows the setting
    // alone ends in a plain paste.
    const auto with_polish = [](PipelineRig& rig, AppConfig& config) {
        rig.bed.add_model("phi-3-mini.gguf");
        config.ai_polish = true;
    };
    // 1599 and 1600 samples sit on either side of the length threshold; the short runs leave no
    // temp folder, while runs that reach the engine leave an empty one when nothing is pasted.
    const std::vector<Case> cases = {
        { "1599 samples are too short",
            [](PipelineRig& rig, AppConfig&) { rig.audio->samples = recording(1599); },
            { "transcription-result" }, Outcome::Nothing, TempFolder::Absent },
        { "too short while onboarding",
            [&](PipelineRig& rig, AppConfig& config) {
                not_onboarded(rig, config);
                rig.audio->samples = recording(1599);
            },
            { "onboarding-transcription-error", "transcription-result" }, Outcome::Nothing,
            TempFolder::Absent },
        { "1600 samples are enough",
            [](PipelineRig& rig, AppConfig&) { rig.audio->samples = recording(1600); },
            { "phase-change", "history-updated", "transcription-result" }, Outcome::Pasted,
            TempFolder::Absent },
        { "no engine to run", [](PipelineRig& rig, AppConfig&) { rig.remove_engine(); },
            { "transcription-error" }, Outcome::Nothing, TempFolder::LeftEmpty },
        { "engine fails", [](PipelineRig& rig, AppConfig&) { rig.hears("", 3); }, { "transcription-error" },
            Outcome::Nothing, TempFolder::Absent },
        { "engine fails while onboarding",
            [&](PipelineRig& rig, AppConfig& config) {
                not_onboarded(rig, config);
                rig.hears("", 3);
            },
            { "onboarding-transcription-error", "transcription-error" }, Outcome::Nothing,
            TempFolder::Absent },
        { "onboarding hears speech", not_onboarded, { "onboarding-transcribed" }, Outcome::Nothing,
            TempFolder::LeftEmpty },
        { "onboarding hears nothing",
            [&](PipelineRig& rig, AppConfig& config) {
                not_onboarded(rig, config);
                rig.hears(" ");
            },
            { "onboarding-transcription-error" }, Outcome::Nothing, TempFolder::LeftEmpty },
        { "nothing recognised", [](PipelineRig& rig, AppConfig&) { rig.hears("   "); },
            { "transcription-result" }, Outcome::Nothing, TempFolder::LeftEmpty },
        { "only noise tags: empty after clean-up",
            [](PipelineRig& rig, AppConfig&) { rig.hears("[BLANK_AUDIO]"); }, { "transcription-result" },
            Outcome::Nothing, TempFolder::LeftEmpty },
        { "the initial prompt repeated back",
            [](PipelineRig& rig, AppConfig&) { rig.hears(initial_prompt("en")); }, { "transcription-result" },
            Outcome::Nothing, TempFolder::LeftEmpty },
        { "polish off", [](PipelineRig&, AppConfig&) {},
            { "phase-change", "history-updated", "transcription-result" }, Outcome::Pasted,
            TempFolder::Absent },
        { "polish on", with_polish,
            { "phase-change", "phase-change", "history-updated", "transcription-result" }, Outcome::Polished,
            TempFolder::Absent },
        { "polish on but the style is raw",
            [&](PipelineRig& rig, AppConfig& config) {
                with_polish(rig, config);
                config.other_style = "raw";
            },
            { "phase-change", "history-updated", "transcription-result" }, Outcome::Pasted,
            TempFolder::Absent },
        { "polish on but clean-up level none",
            [&](PipelineRig& rig, AppConfig& config) {
                with_polish(rig, config);
                config.auto_cleanup = "none";
            },
            { "phase-change", "history-updated", "transcription-result" }, Outcome::Pasted,
            TempFolder::Absent },
        { "polish on but no model installed",
            [](PipelineRig&, AppConfig& config) { config.ai_polish = true; },
            { "phase-change", "history-updated", "transcription-result" }, Outcome::Pasted,
            TempFolder::Absent },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so files, events and fakes from one case cannot leak into the
        // next.
        PipelineRig rig;
        AppConfig config = onboarded_config();
        c.arrange(rig, config);
        rig.configure(config);
        // Standard error is captured only to look for the prompt-echo message below.
        testing::internal::CaptureStderr();
        rig.run();
        std::string console = testing::internal::GetCapturedStderr();

        EXPECT_EQ(rig.event_names(), c.events);
        // Whatever path ends the run, the busy flag is cleared and the samples are consumed.
        EXPECT_FALSE(rig.audio->is_processing);
        EXPECT_TRUE(rig.audio->samples.empty());
        auto history = stored_history();
        // ASSERT rather than EXPECT, so history[0] below is never read from an empty list.
        ASSERT_EQ(history.size(), c.outcome == Outcome::Nothing ? 0u : 1u);
        EXPECT_EQ(load_stats().sessions_count, history.size());
        EXPECT_EQ(fs::exists(logs_dir() / "latency.log"), c.outcome != Outcome::Nothing);
        // Two key batches for every paste, none otherwise.
        EXPECT_EQ(rig.desktop.keys->batches().size(), c.outcome == Outcome::Nothing ? 0u : 2u);
        if (!history.empty()) {
            EXPECT_EQ(history[0].raw_text.has_value(), c.outcome == Outcome::Polished);
        }
        EXPECT_EQ(fs::exists(rig.temp_folder()), c.temp == TempFolder::LeftEmpty);
        // Checked again because fs::is_empty throws on a missing path when the EXPECT above has
        // failed.
        if (c.temp == TempFolder::LeftEmpty && fs::exists(rig.temp_folder())) {
            EXPECT_TRUE(fs::is_empty(rig.temp_folder()));
        }
        // The echo message must show up in the echoed-prompt case and nowhere else.
        EXPECT_EQ(
            console.find("[Whisper] Output was the initial prompt repeated back; treating as no speech\n")
                != std::string::npos,
            std::string_view(c.name) == "the initial prompt repeated back");
    }
}

TEST(TranscriptionPipeline, MessagesOfTheEarlyExits)
{
    AppConfig onboarding = onboarded_config();
    onboarding.has_onboarded = false;
    {
        PipelineRig rig;
        rig.configure(onboarding);
        // 100 samples are far below the threshold, so the result's engine is "NONE": nothing ran.
        rig.audio->samples = recording(100);
        rig.run();
        EXPECT_EQ(rig.payload("onboarding-transcription-error"), TOO_BRIEF);
        EXPECT_EQ(rig.payload("transcription-result"), (Json{ { "text", "" }, { "engine", "NONE" } }));
    }
    {
        PipelineRig rig;
        rig.remove_engine();
        rig.run();
        EXPECT_THAT(
            rig.payload("transcription-error").get<std::string>(), testing::StartsWith("Engine Error: "));
    }
    {
        PipelineRig rig;
        rig.configure(onboarding);
        rig.hears("", 3);
        rig.run();
        // During onboarding, the failure message goes out under both event names with the same
        // text.
        EXPECT_EQ(rig.payload("transcription-error"), rig.payload("onboarding-transcription-error"));
    }
    {
        PipelineRig rig;
        rig.configure(onboarding);
        rig.hears("  hello there, friend  ");
        rig.run();
        // The onboarding event carries the cleaned text: spaces trimmed, first letter raised,
        // period added.
        EXPECT_EQ(rig.payload("onboarding-transcribed"), "Hello there, friend.");
    }
    {
        PipelineRig rig;
        rig.configure(onboarding);
        rig.hears("");
        rig.run();
        EXPECT_EQ(rig.payload("onboarding-transcription-error"), NO_SPEECH);
    }
    {
        PipelineRig rig;
        rig.hears(" ");
        rig.run();
        // Whitespace-only output gives empty text like the short clip does, but the engine is
        // named, since it did run.
        EXPECT_EQ(rig.payload("transcription-result"), (Json{ { "text", "" }, { "engine", "CPU" } }));
    }
}

TEST(TranscriptionPipeline, PlainDictationIsPastedLoggedAndCounted)
{
    PipelineRig rig;
    // The leading "um so" gives clean-up fixes to count, which the stats check needs to be above
    // zero.
    rig.hears("um so please send the report to the whole team before noon");
    rig.run();
    // The expectation is built with clean_transcript itself, so this test follows the clean-up
    // rules rather than restating them.
    CleanedTranscript cleaned
        = clean_transcript("um so please send the report to the whole team before noon");

    EXPECT_EQ(rig.payload("phase-change"), "inserting");
    EXPECT_EQ(rig.payload("history-updated"), nullptr);
    EXPECT_EQ(rig.payload("transcription-result"), (Json{ { "text", cleaned.text }, { "engine", "CPU" } }));
    // Pasted into the window that was in front when the recording began.
    EXPECT_EQ(rig.desktop.windows->focused(), std::vector<WindowHandle>{ TARGET });
    // The clipboard work can still be going on after run returns, so the test polls for the four
    // operations.
    EXPECT_TRUE(wait_until([&] { return rig.desktop.clipboard->operations().size() >= 4; }));

    auto history = stored_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, cleaned.text);
    EXPECT_EQ(history[0].raw_text, std::nullopt);
    EXPECT_FALSE(history[0].is_ai_edited);

    AppStats stats = load_stats();
    EXPECT_EQ(stats.total_words, count_words(cleaned.text));
    EXPECT_EQ(stats.total_fixes, cleaned.fixes);
    EXPECT_GT(stats.total_fixes, 0u);
    // Rounded to whole seconds and never below 1: a kept 0.4 s would round to 0 and count as 1.
    EXPECT_EQ(stats.total_duration_secs, std::max<std::uint64_t>(1, std::llround(rig.speech_seconds())));
    EXPECT_EQ(stats.app_usage,
        (std::unordered_map<std::string, std::uint64_t>{ { "Test App", count_words(cleaned.text) } }));

    char audio[32];
    // One decimal place, the way the log writes the audio length.
    std::snprintf(audio, sizeof audio, "%.1f", rig.speech_seconds());
    // With polish off, the polish span is logged as 0ms.
    EXPECT_THAT(rig.latency_log(),
        MatchesRegex(
            "[0-9]+ \\[LATENCY BREAKDOWN\\] T2-T1 \\(Whisper Raw\\): [0-9]+ms \\| T4-T3 \\(AI Polish\\): "
            "0ms \\| T5-T0 \\(Total Post-Speech\\): [0-9]+ms \\[Engine: CPU \\| Whisper: small \\| Audio: "
            + std::string(audio) + "s\\]\n"));
}

TEST(TranscriptionPipeline, ALostHistoryRowAndLostStatisticsAreLoggedAndTheDictationGoesOn)
{
    PipelineRig rig;
    // Opened by the program first, as by the dashboard's list, then held by another program.
    ASSERT_TRUE(stored_history().empty());
    // A file that cannot be read, and cannot be moved aside before it is replaced.
    fs::create_directories(data_dir() / "stats.json" / "inside");
    take_every_kept_name(data_dir() / "stats.json");
    testing::internal::CaptureStderr();
    {
        // Holds the database lock only while the run is in progress; it is released at the closing
        // brace.
        LockedHistory locked;
        rig.run();
    }
    auto logged = testing::internal::GetCapturedStderr();

    // The text is still delivered although neither the history nor the stats could be written.
    EXPECT_EQ(rig.payload("transcription-result"), (Json{ { "text", SPOKEN }, { "engine", "CPU" } }));
    EXPECT_EQ(rig.events.named("transcription-error").size(), 0u);
    EXPECT_EQ(rig.payload("history-updated"), nullptr);
    EXPECT_THAT(logged, HasSubstr("history: this dictation was not saved: database is locked\n"));
    EXPECT_THAT(logged,
        HasSubstr(
            "stats: this dictation was not counted: move stats.json to stats.json.corrupt: File exists\n"));
    // Checked after the lock is gone: the row was dropped, not saved later.
    EXPECT_TRUE(stored_history().empty());
}

TEST(TranscriptionPipeline, PolishedDictationKeepsTheRawTextBeside)
{
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        std::string final_text;
        bool is_ai_edited;
    };
    const Case cases[] = {
        { "rewritten", std::nullopt, "Offline polish by phi-3-mini.gguf.", true },
        { "white space only: the dictation stands", " \n ", SPOKEN, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRig rig;
        rig.bed.add_model("phi-3-mini.gguf");
        rig.bed.set("FAKE_LLAMA_CLI_ANSWER", c.answer);
        AppConfig config = onboarded_config();
        config.ai_polish = true;
        config.language = "hi_to_en";
        rig.configure(config);
        rig.run();

        auto phases = rig.events.named("phase-change");
        ASSERT_EQ(phases.size(), 2u);
        EXPECT_EQ(phases[0].payload, "cleaning");
        EXPECT_EQ(phases[1].payload, "inserting");
        EXPECT_EQ(
            rig.payload("transcription-result"), (Json{ { "text", c.final_text }, { "engine", "CPU" } }));
        // "hi_to_en" is polished as English; the window in front is "other".
        EXPECT_THAT(rig.cli_prompt(), HasSubstr(build_system_prompt("polished", "en")));

        auto history = stored_history();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].text, c.final_text);
        // Both cases keep the raw dictation, even when the whitespace answer is dropped and the
        // dictation stands.
        EXPECT_EQ(history[0].raw_text, SPOKEN);
        EXPECT_EQ(history[0].is_ai_edited, c.is_ai_edited);
        EXPECT_EQ(load_stats().total_words, count_words(c.final_text));
        EXPECT_THAT(rig.latency_log(),
            HasSubstr("ms [Engine: CPU | Whisper: small | LLM: phi-3-mini.gguf | Audio: "));
        // MatchesRegex must match the whole log, so (.|\n)* lets the polish span sit anywhere in
        // it.
        EXPECT_THAT(rig.latency_log(), MatchesRegex("(.|\n)*T4-T3 \\(AI Polish\\): [0-9]+ms(.|\n)*"));
    }
}

TEST(TranscriptionPipeline, StyleComesFromTheRouterOrTheCategorySetting)
{
    struct Case {
        const char* name;
        std::string writing_style;
        std::optional<ActiveWindowInfo> window;
        std::string expected_style;
        std::string app_counted;
    };
    const Case cases[] = {
        { "category setting", "casual", ActiveWindowInfo{ "Test App", "Test Window" }, "polished",
            "Test App" },
        { "router", "auto", ActiveWindowInfo{ "Test App", "Test Window" },
            SmartStyleRouter(SPOKEN, AppCategory::Other, "Test App", "Test Window"), "Test App" },
        { "window unknown", "auto", std::nullopt,
            SmartStyleRouter(SPOKEN, app_category("Unknown", ""), "Unknown", ""), "Unknown" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRig rig;
        rig.bed.add_model("phi-3-mini.gguf");
        rig.desktop.windows->set_info(c.window);
        AppConfig config = onboarded_config();
        config.ai_polish = true;
        config.writing_style = c.writing_style;
        rig.configure(config);
        rig.run();

        EXPECT_THAT(rig.cli_prompt(), HasSubstr(build_system_prompt(c.expected_style, "en")));
        EXPECT_EQ(load_stats().app_usage.count(c.app_counted), 1u);
    }
}

TEST(TranscriptionPipeline, TempFolderStaysWhileItHoldsOtherFiles)
{
    PipelineRig rig;
    // A file left over from an earlier run; afterwards only it remains, so the run removed its own
    // file but kept the folder.
    write_file(rig.temp_folder() / "audio_1.wav", "older");
    rig.run();
    EXPECT_EQ(rig.event_names().back(), "transcription-result");
    ASSERT_TRUE(fs::exists(rig.temp_folder()));
    EXPECT_EQ(std::distance(fs::directory_iterator(rig.temp_folder()), fs::directory_iterator()), 1);
}

TEST(TranscriptionPipeline, ARecordingThatCannotBeSavedIsAnErrorWithItsReason)
{
    const std::string message = "Could not save the recording: Not a directory";
    for (bool onboarded : { true, false }) {
        SCOPED_TRACE(onboarded ? "set up" : "onboarding");
        PipelineRig rig;
        AppConfig config = onboarded_config();
        config.has_onboarded = onboarded;
        rig.configure(config);
        // A plain file where the temp folder belongs makes the folder impossible to create, hence
        // "Not a directory".
        write_file(rig.temp_folder(), "in the way");
        testing::internal::CaptureStderr();
        rig.run();
        std::string console = testing::internal::GetCapturedStderr();

        // The engine, which hears speech in any file it is given, is not asked.
        if (onboarded) {
            EXPECT_THAT(rig.event_names(), ElementsAre("transcription-error"));
        } else {
            EXPECT_THAT(
                rig.event_names(), ElementsAre("onboarding-transcription-error", "transcription-error"));
            EXPECT_EQ(rig.payload("onboarding-transcription-error"), message);
        }
        EXPECT_EQ(rig.payload("transcription-error"), message);
        EXPECT_THAT(console, HasSubstr("[Audio] " + message + "\n"));
        EXPECT_TRUE(rig.desktop.keys->batches().empty());
        // The file standing in the way is left untouched.
        EXPECT_EQ(read_file(rig.temp_folder()), "in the way");
        EXPECT_FALSE(rig.audio->is_processing);
    }
}

TEST(TranscriptionPipeline, ARunInProgressMakesAnotherDoNothing)
{
    PipelineRig rig;
    // A run already in progress: this one must return at once, emit nothing, keep the samples and
    // leave the flag set.
    rig.audio->is_processing = true;
    rig.run();
    EXPECT_TRUE(rig.events.events().empty());
    EXPECT_EQ(rig.audio->samples.size(), 48000u);
    EXPECT_TRUE(rig.audio->is_processing);
}

namespace {

// Returns window 0 and throws when asked for window info, to show a step that throws partway
// through a run.
class FailingWindows final : public DesktopWindows {
public:
    WindowHandle foreground_window() override { return 0; }
    Result<ActiveWindowInfo> active_window_info() override { throw std::runtime_error("window query broke"); }
    void bring_to_front(WindowHandle) override { }
    void cancel_mode(WindowHandle) override { }
};

// Sends the process's standard error to a file for the life of the object.
class StderrToFile {
public:
    explicit StderrToFile(fs::path file)
        : m_file(std::move(file))
    {
        // Flushed first, so text already buffered goes to the old destination and not into the
        // file.
        std::fflush(stderr);
        // Kept so the destructor can put the original standard error back.
        m_saved = ::dup(STDERR_FILENO);
        // After dup2, standard error holds its own copy of the file, so fd can be closed at once.
        int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    // A copy would restore and close the same saved descriptor twice.
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;
    // Reads the file while the redirection is still on, so a test can poll it as output arrives.
    std::string text() const { return read_file(m_file); }

private:
    fs::path m_file;
    int m_saved = -1;
};

} // namespace

TEST(TranscriptionPipeline, ThreadRunsTheDictation)
{
    PipelineRig rig;
    start_transcription_thread(rig.services(), rig.audio);
    // The run happens on another thread, so the test waits for the result event.
    ASSERT_TRUE(rig.events.wait_for("transcription-result"));
    EXPECT_EQ(rig.payload("transcription-result")["text"], SPOKEN);
    // The busy flag may be cleared only after the result is emitted, so it is polled too.
    EXPECT_TRUE(wait_until([&] { return !rig.audio->is_processing; }));
}

TEST(TranscriptionPipeline, AStepThatThrowsEndsTheRunButNotTheProgram)
{
    PipelineRig rig;
    auto services = rig.services();
    services.desktop_windows = std::make_shared<FailingWindows>();
    StderrToFile console(rig.bed.home().root() / "stderr.txt");
    start_transcription_thread(services, rig.audio);
    // The thrown message ends up on standard error; polling the file shows when the failed run is
    // over.
    ASSERT_TRUE(wait_until([&] { return console.text().find("window query broke") != std::string::npos; }));
    EXPECT_FALSE(rig.audio->is_processing);
    EXPECT_TRUE(rig.audio->samples.empty());
    auto names = rig.event_names();
    // The run ended at the throw, before any result was sent.
    EXPECT_EQ(std::count(names.begin(), names.end(), "transcription-result"), 0);

    // The next recording is transcribed as usual.
    rig.audio->samples = recording(48000);
    // A normal run afterwards shows the failure left the busy flag and the services usable.
    rig.run();
    EXPECT_EQ(rig.event_names().back(), "transcription-result");
}
