// The real speech engine, built by scripts/install-engines, under faults: a recording that
// cannot be saved, a model that cannot be loaded, and a run killed on its way. The speech model
// is the tiny random-weight one of make_models.py.

#include "engines/real_engine_files.h"
#include "modules/audio/audio_preparation.h"
#include "modules/audio/audio_state.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "modules/files/side_programs.h"
#include "modules/settings/app_config.h"
#include "modules/whisper/engine_output.h"
#include "modules/whisper/speech_engine.h"
#include "modules/whisper/transcription_pipeline.h"
#include "support/fake_desktop.h"
#include "support/full_disk.h"
#include "support/recording_event_sink.h"
#include "support/stored_history.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// The real whisper-cli with its speech model in a folder of its own, outside the data folder,
// and a console that keeps the engine's lines.
class SpeechRig {
public:
    SpeechRig()
    {
        if (!fs::exists(PROGRAM_DIR / "bin" / triple_file_name("whisper-cli")))
            ADD_FAILURE() << "whisper-cli is not built into " << PROGRAM_DIR / "bin"
                          << ": run scripts/install-engines first";
        fs::create_directories(models());
    }

    fs::path models() const { return home.root() / "models"; }
    fs::path model() const { return models() / "ggml-small.bin"; }

    void write_model() const
    {
        auto writer = spawn_child({ .program = "/usr/bin/python3",
            .arguments = { MODEL_WRITER.string(), "--speech", model().string() },
            .environment = inherited_environment() });
        ASSERT_TRUE(writer) << writer.error().message;
        EXPECT_EQ((*writer)->wait_for_exit(GENEROUS), 0) << (*writer)->stderr_text();
    }

    SpeechEngineSetup setup()
    {
        EngineLimits limits;
        limits.run_limit = [](double) { return std::chrono::milliseconds(GENEROUS); };
        return { { PROGRAM_DIR, PROGRAM_DIR }, models(), inherited_environment(), limits,
            { [this](std::string_view line) { console.emplace_back(line); },
                [this](std::string_view line) { console.emplace_back(line); } } };
    }

    std::string console_text() const
    {
        std::string text;
        for (const auto& line : console)
            text += line + "\n";
        return text;
    }

    TempHome home;
    std::vector<std::string> console;
};

// Settings of a set-up program that dictates in CPU mode.
void write_settings()
{
    AppConfig config;
    config.has_onboarded = true;
    config.use_gpu = false;
    config.language = "de";
    config.model_size = "small";
    write_file(data_dir() / "config.json", config_json_text(config));
}

// A dictation through the whole pipeline with the rig's engine; gives the events it sent.
std::vector<RecordedEvent> dictate(SpeechRig& rig)
{
    RecordingEventSink events;
    FakeDesktop desktop;
    DictationServices services{ events, nullptr, desktop.windows,
        { desktop.clipboard, desktop.keys, desktop.windows, [](std::chrono::milliseconds) {} }, rig.setup(),
        PolishOptions{} };
    AudioState audio;
    audio.samples = recording();
    process_recording(services, audio);
    return events.events();
}

void expect_only_error(const std::vector<RecordedEvent>& events, const std::string& message)
{
    std::string names;
    for (const auto& event : events)
        names += event.name + " ";
    ASSERT_EQ(events.size(), 1u) << names;
    EXPECT_EQ(events[0].name, "transcription-error");
    EXPECT_EQ(events[0].payload, message);
}

// A WAV of the recording beside the models.
fs::path speech_wav(const SpeechRig& rig)
{
    auto path = rig.home.root() / "speech.wav";
    EXPECT_TRUE(write_wav(path, recording()));
    return path;
}

SpeechEngineRequest request(const fs::path& wav)
{
    return { "small", wav, "de", false, 3.0 };
}

// The speech engine this process started; none while it has not started.
std::optional<pid_t> engine_child()
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string stat = read_file(entry.path() / "stat");
        // "pid (comm) state ppid ...": the name may hold spaces, so read from its closing bracket.
        auto close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(stat.find('(') + 1, 11, "whisper-cli") != 0)
            continue;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == ::getpid())
            return std::stoi(entry.path().filename().string());
    }
    return std::nullopt;
}

} // namespace

TEST(SpeechEngineFaults, ARecordingWithAFileWhereItsFolderBelongsIsAnErrorAndTheEngineDoesNotRun)
{
    SpeechRig rig;
    rig.write_model();
    write_settings();
    write_file(data_dir() / "temp", "in the way");

    expect_only_error(dictate(rig), "Could not save the recording: Not a directory");
    EXPECT_TRUE(rig.console.empty()) << rig.console_text();
    EXPECT_TRUE(stored_history().empty());
}

TEST(SpeechEngineFaults, ARecordingOnAFullDataFolderIsAnErrorAndTheEngineDoesNotRun)
{
    SpeechRig rig;
    rig.write_model();
    FullDisk disk(data_dir());
    if (!disk.mounted())
        GTEST_SKIP() << disk.refusal();
    // The settings are in before the disk fills up.
    write_settings();
    disk.fill();

    expect_only_error(dictate(rig), "Could not save the recording: No space left on device");
    EXPECT_TRUE(rig.console.empty()) << rig.console_text();
}

TEST(SpeechEngineFaults, AModelThatCannotBeLoadedIsReportedAsUnavailable)
{
    struct Case {
        const char* name;
        // Puts the model file in place from a sound one.
        std::function<void(const fs::path& model, const std::string& sound)> place;
    };
    auto cut_at = [](std::size_t length) {
        return [length](const fs::path& model, const std::string& sound) {
            write_file(model, sound.substr(0, length));
        };
    };
    const Case cases[] = {
        { "missing", [](const fs::path& model, const std::string&) { fs::remove(model); } },
        // Root reads any file whatever its mode; a folder in its place opens but does not read.
        { "a folder in its place",
            [](const fs::path& model, const std::string&) {
                fs::remove(model);
                fs::create_directory(model);
            } },
        { "empty", cut_at(0) },
        { "garbage",
            [](const fs::path& model, const std::string& sound) {
                write_file(model, std::string(sound.size(), '\xa5'));
            } },
        { "cut in its tensors", cut_at(7'000'000) },
        // Cut before its tensors, the engine takes the model for an empty one and goes on: to a
        // crash in the mel filters' case, to success without text in the vocabulary's.
        { "cut in its mel filters", cut_at(2'000) },
        { "cut in its vocabulary", cut_at(100'000) },
    };
    SpeechRig rig;
    rig.write_model();
    const std::string sound = read_file(rig.model());
    ASSERT_GT(sound.size(), 7'000'000u);
    auto wav = speech_wav(rig);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.place(rig.model(), sound);
        rig.console.clear();
        auto outcome = run_speech_engine(request(wav), rig.setup());
        ASSERT_TRUE(std::holds_alternative<EngineFailure>(outcome)) << rig.console_text();
        EXPECT_EQ(std::get<EngineFailure>(outcome).message, MODEL_UNAVAILABLE) << rig.console_text();
        if (fs::is_directory(rig.model()))
            fs::remove(rig.model());
    }
}

TEST(SpeechEngineFaults, ARunKilledAfterItNamedItsModelIsAFailedTranscription)
{
    SpeechRig rig;
    auto wav = speech_wav(rig);
    // The model comes through a pipe, so the engine is held in its loading, its model named on
    // its standard error, until it is killed there.
    ASSERT_EQ(::mkfifo(rig.model().c_str(), 0600), 0) << std::strerror(errno);

    std::optional<SpeechEngineOutcome> outcome;
    std::atomic<bool> ended = false;
    std::thread run([&] {
        outcome = run_speech_engine(request(wav), rig.setup());
        ended = true;
    });
    int writer = -1;
    // Opening the writing end succeeds once the engine has opened the reading end.
    wait_until(
        [&] {
            writer = ::open(rig.model().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0 || ended;
        },
        GENEROUS);
    const bool opened = writer >= 0;
    std::optional<pid_t> engine = engine_child();
    if (engine)
        ::kill(*engine, SIGKILL);
    run.join();
    if (writer >= 0)
        ::close(writer);
    ASSERT_TRUE(opened) << rig.console_text();
    ASSERT_TRUE(engine);

    ASSERT_TRUE(outcome && std::holds_alternative<EngineFailure>(*outcome)) << rig.console_text();
    EXPECT_EQ(std::get<EngineFailure>(*outcome).message, TRANSCRIPTION_FAILED);
    ASSERT_FALSE(rig.console.empty());
    EXPECT_THAT(rig.console.back(), StartsWith("Engine Error (" + std::to_string(128 + SIGKILL) + "): "));
    EXPECT_THAT(rig.console.back(), HasSubstr("loading model from"));
}
