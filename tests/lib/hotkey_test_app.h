#pragma once

// An application around the recording state with every outside part doubled: the desktop,
// the windows, the events and the chime. The settings file lives in a temporary home.

#include "common/command_call.h"
#include "lib/app_handle.h"
#include "modules/audio/audio_state.h"
#include "modules/settings/app_config.h"
#include "shell/fake_window_control.h"
#include "support/fake_desktop.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <atomic>
#include <gtest/gtest.h>

namespace velmorin::test_support {

inline constexpr WindowHandle PILL_HANDLE = 0x900;

// A call of a command that takes no arguments.
inline CommandCall call_without_arguments(std::string name)
{
    CommandCall call;
    call.name = std::move(name);
    return call;
}

struct HotkeyTestApp {
    TempHome home;
    RecordingEventSink events;
    FakeDesktop desktop;
    std::shared_ptr<FakeWindowControl> windows = std::make_shared<FakeWindowControl>();
    std::shared_ptr<AudioState> audio = std::make_shared<AudioState>();
    std::atomic<int> chimes{ 0 };
    AppHandle app{ events, audio, nullptr };

    HotkeyTestApp()
    {
        windows->native_handles["ruridi-pill"] = PILL_HANDLE;
        app.windows = windows;
        app.desktop = desktop.desktop();
        app.play_chime = [this] { ++chimes; };
        // Something left from an earlier recording, which every start must drop.
        audio->samples.assign(4000, 0.25f);
    }

    // Transcription threads hold the sink and the state: they must be done before both go.
    ~HotkeyTestApp()
    {
        EXPECT_TRUE(wait_until([&] { return !audio->is_processing.load(); }));
    }

    WindowHandle target_window()
    {
        std::lock_guard lock(audio->target_window_mutex);
        return audio->target_window;
    }
    std::size_t sample_count()
    {
        std::lock_guard lock(audio->samples_mutex);
        return audio->samples.size();
    }
    std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (const auto& event : events.events())
            names.push_back(event.name);
        return names;
    }
    // A recording that reached the transcription thread with no samples ends with an empty
    // result from no engine.
    void expect_empty_transcription(std::size_t results = 1)
    {
        ASSERT_TRUE(events.wait_for("transcription-result", results));
        EXPECT_EQ(events.named("transcription-result").back().payload,
            (Json{ { "text", "" }, { "engine", "NONE" } }));
    }
};

} // namespace velmorin::test_support
