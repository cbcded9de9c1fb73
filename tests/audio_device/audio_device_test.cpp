// Runs against the PulseAudio server that with-audio-server starts: "mic" ("VirtualMic") is fed
// from the sink "micsink", and what is played on "spk" comes back on "spk.monitor". Tests that
// kill or freeze a server start one of their own.
#include "modules/audio/capture.h"
#include "modules/audio/chime.h"
#include "modules/audio/device_list.h"
#include "modules/audio/level_meter.h"
#include "modules/settings/app_config.h"
#include "private_sound_server.h"
#include "sounds/chime_mp3.h"
#include "support/recording_event_sink.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace velmorin;
using namespace std::chrono_literals;
using velmorin::test_support::wait_until;

namespace {

// The capture loop's pause, cut short when the test ends.
class StoppablePause {
public:
    // The wait returns true only when stopped, so each 100 ms timeout lets the loop go on, and
    // stop() makes the pause return false, which ends capture_loop.
    bool operator()()
    {
        std::unique_lock lock(m_mutex);
        return !m_changed.wait_for(lock, 100ms, [this] { return m_stopped; });
    }
    void stop()
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock so a wait that is just starting cannot miss it, and
        // notify_all cuts short a wait already in progress.
        m_stopped = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
};

// The system's devices, counting the capture streams opened on them.
class CountingDevices final : public AudioDevices {
public:
    // Atomic because the capture thread increments it while the test thread polls it. Only opens
    // that succeed are counted.
    std::atomic<int> opens{ 0 };

    Result<std::vector<AudioDevice>> list_devices() override { return real().list_devices(); }
    Result<std::optional<AudioDevice>> default_input_device() override
    {
        return real().default_input_device();
    }
    Result<std::optional<AudioDevice>> default_output_device() override
    {
        return real().default_output_device();
    }
    Result<InputConfig> default_input_config(const AudioDevice& device) override
    {
        return real().default_input_config(device);
    }
    Result<std::unique_ptr<InputStream>> open_input_stream(
        const AudioDevice& device, InputConfig config, InputCallback callback) override
    {
        auto stream = real().open_input_stream(device, config, std::move(callback));
        if (stream)
            ++opens;
        return stream;
    }
    Result<void> play(const AudioDevice& device, const PcmBuffer& buffer) override
    {
        return real().play(device, buffer);
    }

private:
    // Every call forwards to the system backend, so each one sees the server's current devices.
    static AudioDevices& real() { return system_audio_devices(); }
};

// A capture thread with the settings read from config.json, as the program runs it.
class CaptureThread {
public:
    CaptureThread(std::shared_ptr<AudioState> state, AudioDevices& devices)
    {
        // The lambda copies the shared_ptr, which keeps the state alive for as long as the thread
        // runs.
        m_thread = std::thread([this, state, &devices] {
            CaptureEnvironment environment{
                .devices = devices,
                .input_device_setting = [] { return load_config().input_device; },
                .pause = [this] { return m_pause(); },
            };
            capture_loop(state, environment);
        });
    }
    ~CaptureThread()
    {
        // Stopping comes first: without it the pause keeps returning true and join would wait
        // forever.
        m_pause.stop();
        m_thread.join();
    }

private:
    StoppablePause m_pause;
    std::thread m_thread;
};

void use_input_device(const std::string& name)
{
    // Starts from the defaults and changes only the input device before writing the file.
    AppConfig config = default_config();
    config.input_device = name;
    EXPECT_TRUE(save_config_file(config));
}

std::size_t recorded(AudioState& state)
{
    // The capture thread appends under this lock, so the size is read under it too.
    std::lock_guard lock(state.samples_mutex);
    return state.samples.size();
}

void speak(const char* words)
{
    // Speech is played into the sink that feeds the "mic" source.
    std::string command = std::string("PULSE_SINK=micsink espeak-ng '") + words + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

std::string command_output(const std::string& command)
{
    std::string text;
    // An empty string comes back if the pipe cannot be opened. Otherwise the command's whole
    // stdout is collected.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    return text;
}

// A microphone plugged in while the test runs, pulled out again at its end at the latest.
class PluggedMicrophone {
public:
    explicit PluggedMicrophone(const std::string& description)
    {
        // pactl prints the new module's index, and that index is what unloading needs later.
        m_module
            = command_output("pactl load-module module-null-source source_name=usbmic rate=48000 channels=2 "
                             "description="
                + description);
        // Trailing newlines are stripped so the index can be appended to a command. An empty
        // result means loading failed, and plugged() reports that.
        while (!m_module.empty() && m_module.back() == '\n')
            m_module.pop_back();
    }
    ~PluggedMicrophone() { pull_out(); }
    bool plugged() const { return !m_module.empty(); }
    void pull_out()
    {
        if (!m_module.empty())
            (void)std::system(("pactl unload-module " + m_module).c_str());
        // Clearing the index makes a second call, such as the one from the destructor, do nothing.
        m_module.clear();
    }

private:
    std::string m_module;
};

bool lists(const std::string& name)
{
    // Each call makes a fresh listing, so it shows the server's devices as they are at that
    // moment.
    auto names = list_input_devices(system_audio_devices());
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

TEST(AudioServer, ListsItsMicrophonesByDescriptionWithoutTheMonitors)
{
    auto names = list_input_devices(system_audio_devices());
    EXPECT_THAT(names, testing::Contains("VirtualMic"));
    EXPECT_THAT(names, testing::Each(testing::Not(testing::StartsWith("Monitor of"))));
    // This description must not appear among the listed microphones.
    EXPECT_THAT(names, testing::Not(testing::Contains("MicFeed")));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(AudioServer, AMicrophonePluggedInWhileTheStreamIsOpenIsListedAtOnce)
{
    test_support::TempHome home;
    use_input_device("Default");
    auto state = std::make_shared<AudioState>();
    CountingDevices devices;
    CaptureThread capture(state, devices);
    // Waiting for the first open ensures a live stream exists before the device list changes.
    ASSERT_TRUE(wait_until([&] { return devices.opens == 1; }));

    PluggedMicrophone usb("USBMic");
    ASSERT_TRUE(usb.plugged());
    EXPECT_TRUE(lists("USBMic"));
    usb.pull_out();
    EXPECT_FALSE(lists("USBMic"));
    // A change in the device list alone does not make the capture thread reopen.
    EXPECT_EQ(devices.opens, 1) << "the open stream was left alone";
}

TEST(AudioServer, TheActiveMicrophonePulledOutDuringARecordingIsReplacedByTheDefault)
{
    test_support::TempHome home;
    use_input_device("Default");
    PluggedMicrophone usb("USBMic");
    ASSERT_TRUE(usb.plugged());
    // The plugged-in source becomes the default, so "Default" opens it rather than the virtual
    // microphone.
    ASSERT_EQ(std::system("pactl set-default-source usbmic"), 0);
    auto state = std::make_shared<AudioState>();
    state->is_recording = true;
    CountingDevices devices;
    CaptureThread capture(state, devices);
    ASSERT_TRUE(wait_until([&] { return devices.opens == 1 && recorded(*state) > 0; }));
    {
        std::lock_guard lock(state->sample_rate_mutex);
        EXPECT_EQ(state->sample_rate, 48000u) << "the source's own rate";
    }

    usb.pull_out();
    ASSERT_EQ(std::system("pactl set-default-source mic"), 0);
    // A second open can only follow the stream noticing that its source is gone.
    ASSERT_TRUE(wait_until([&] { return devices.opens == 2; })) << "the ended stream was not noticed";
    std::size_t at_reopen = recorded(*state);
    EXPECT_TRUE(wait_until([&] { return recorded(*state) > at_reopen; })) << "no packets after reopening";
    std::lock_guard lock(state->sample_rate_mutex);
    EXPECT_EQ(state->sample_rate, 16000u) << "VirtualMic's rate";
}

TEST(AudioServer, TheLevelComesBackWhenTheServerIsKilledAndStartedAgain)
{
    test_support::PrivateSoundServer server;
    test_support::ScopedEnvironment environment;
    // Setting the variable before anything opens points every connection in this test at the
    // private server.
    environment.set("PULSE_SERVER", server.address());
    test_support::TempHome home;
    use_input_device("Test Tone");
    auto state = std::make_shared<AudioState>();
    CountingDevices devices;
    CaptureThread capture(state, devices);
    test_support::RecordingEventSink events;
    LevelMeter meter(*state, events);
    // The tone is heard without a recording by a window that shows the level.
    state->watch_level_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
    // Each poll ticks the meter once, and the tone counts as heard only when the newest event is a
    // number above 0.05.
    auto tone_heard = [&] {
        meter.tick();
        auto volumes = events.named("audio-volume");
        return !volumes.empty() && volumes.back().payload.is_number()
            && volumes.back().payload.get<double>() > 0.05;
    };
    ASSERT_TRUE(wait_until(tone_heard)) << "level " << state->level();

    server.end();
    // A level back at zero shows the loop noticed the lost stream.
    ASSERT_TRUE(wait_until([&] { return state->level() == 0.0f; })) << "the lost stream was not noticed";
    ASSERT_TRUE(server.start());
    // At least two opens means the stream was rebuilt on the restarted server, not kept from
    // before.
    EXPECT_TRUE(wait_until([&] { return devices.opens >= 2 && tone_heard(); }))
        << "opens " << devices.opens << ", level " << state->level();
}

TEST(AudioServer, LevelRisesWhileSomeoneSpeaksAndTheSpeechIsRecorded)
{
    test_support::TempHome home;
    use_input_device("Default");
    auto state = std::make_shared<AudioState>();
    CaptureThread capture(state, system_audio_devices());

    state->is_recording = true;
    ASSERT_TRUE(wait_until([&] { return recorded(*state) > 0; })) << "no packets from the microphone";
    // Before anyone speaks, the microphone's level is at or below the silence threshold.
    EXPECT_LE(state->level(), SILENT_LEVEL);

    test_support::RecordingEventSink events;
    LevelMeter meter(*state, events);
    std::atomic<bool> speaking = true;
    // Speech runs on its own thread while this thread keeps ticking the meter and tracking the
    // loudest level.
    std::thread speaker([&] {
        speak("hello world, this is a dictation test");
        speaking = false;
    });
    float loudest = 0.0f;
    while (speaking) {
        meter.tick();
        loudest = std::max(loudest, state->level());
        std::this_thread::yield();
    }
    speaker.join();
    state->is_recording = false;

    EXPECT_GT(loudest, 0.05f);
    auto volumes = events.named("audio-volume");
    ASSERT_FALSE(volumes.empty());
    EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(),
        [](const test_support::RecordedEvent& e) { return e.payload.get<double>() > 0.05; }));
    std::uint32_t rate = 0;
    {
        std::lock_guard lock(state->sample_rate_mutex);
        rate = state->sample_rate;
    }
    // More samples than the stored rate means more than one second was recorded.
    EXPECT_GT(recorded(*state), rate) << "less than a second of speech recorded at " << rate << " Hz";
}

TEST(AudioServer, ReopensWhenTheInputDeviceSettingChanges)
{
    test_support::TempHome home;
    // A name that matches nothing keeps the thread retrying without opening a stream.
    use_input_device("No such microphone");
    auto state = std::make_shared<AudioState>();
    state->is_recording = true;
    CountingDevices devices;
    CaptureThread capture(state, devices);

    // Changing the setting while the thread retries leads to the first open.
    use_input_device("VirtualMic");
    ASSERT_TRUE(wait_until([&] { return devices.opens == 1 && recorded(*state) > 0; }));
    // Switching back to the default leads to a second open.
    use_input_device("Default");
    ASSERT_TRUE(wait_until([&] { return devices.opens == 2; }));
    std::size_t at_reopen = recorded(*state);
    EXPECT_TRUE(wait_until([&] { return recorded(*state) > at_reopen; })) << "no packets after reopening";
}

TEST(AudioServer, ChimeIsHeardOnTheSpeaker)
{
    // A second capture stream listens to what the speaker plays, on its monitor, which the
    // device list leaves out but the backend opens by its server name all the same.
    AudioDevices& devices = system_audio_devices();
    AudioDevice monitor;
    // The device is opened by its server id alone, without appearing in the list.
    monitor.id = "spk.monitor";
    monitor.max_input_channels = 2;
    monitor.default_sample_rate = 48000;
    std::atomic<float> loudest = 0.0f;
    // The callback runs on the stream's thread, so the peak is kept in an atomic.
    auto stream = devices.open_input_stream(monitor, { 2, 48000 }, [&](std::span<const float> packet) {
        for (float sample : packet)
            loudest = std::max(loudest.load(), std::abs(sample));
    });
    ASSERT_TRUE(stream) << stream.error().message;
    ASSERT_TRUE((*stream)->start());

    play_chime_sound();
    EXPECT_TRUE(wait_until([&] { return loudest > 0.1f; })) << "loudest " << loudest;
    // The gain keeps the peak below the decoded sound's own.
    EXPECT_LT(loudest, 0.6f);
}

TEST(AudioServer, WithoutAServerNothingIsFoundAndNothingFails)
{
    // The working address is saved so it can be restored at the end of the test.
    std::string server = std::getenv("PULSE_SERVER");
    ::setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    // With no server reachable, listing returns an empty list instead of failing.
    EXPECT_TRUE(list_input_devices(system_audio_devices()).empty());

    auto state = std::make_shared<AudioState>();
    int pauses = 0;
    CaptureEnvironment environment{
        .devices = system_audio_devices(),
        .input_device_setting = [] { return std::string("Default"); },
        .pause = [&] { return ++pauses < 3; },
    };
    capture_loop(state, environment);
    EXPECT_EQ(pauses, 3);
    // No device was ever validated, so the rate keeps its starting value.
    EXPECT_EQ(state->sample_rate, 16000u);
    // Without a server, playing the chime must return without failing.
    play_chime_sound();

    // The server comes back: the next listing finds its devices again.
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    // Each listing connects anew, so restoring the address is enough for devices to be found
    // again.
    EXPECT_THAT(list_input_devices(system_audio_devices()), testing::Contains("VirtualMic"));
}
