#pragma once

// Watches the global shortcut by polling the keyboard: holding the combination starts a
// recording, letting go of it ends the recording and starts its transcription.

#include "common/result.h"
#include "lib/app_handle.h"
#include "lib/hotkey_combo.h"
#include "modules/settings/app_config.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace velmorin {

struct AudioState;

// What the poller takes from outside besides the application, so tests can drive it turn by
// turn without real time passing.
struct HotkeyPollerServices {
    std::function<AppConfig()> load_settings = load_config;
    std::function<void(std::chrono::milliseconds)> sleep
        = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
};

class HotkeyPoller {
public:
    static constexpr std::uint32_t SETTINGS_REFRESH_TURNS = 50;
    static constexpr std::chrono::milliseconds ACTIVE_PAUSE{ 15 };
    static constexpr std::chrono::milliseconds KEYS_DOWN_PAUSE{ 20 };
    static constexpr std::chrono::milliseconds IDLE_PAUSE{ 50 };
    // A key that bounces up for less than this does not end a recording.
    static constexpr std::chrono::milliseconds RELEASE_CHECK_PAUSE{ 35 };

    // Reads the settings once.
    HotkeyPoller(AppHandle app, std::shared_ptr<AudioState> audio, HotkeyPollerServices services = {});

    // One scan of the keyboard, what follows from it, and the pause after it. Re-reads the
    // settings every 50 turns, starting with the first.
    void run_turn();

    // The poller's own view of the shortcut, apart from the recording flag: held since a press
    // whose release has not been confirmed yet.
    bool active() const { return m_active; }

private:
    void use_settings(AppConfig settings);
    void press();
    void release();
    // Confirms a release with a second scan; keeps the shortcut down if every token is held.
    void check_release(bool keys_were_down);
    void pause_after_idle(bool keys_were_down);

    AppHandle m_app;
    std::shared_ptr<AudioState> m_audio;
    HotkeyPollerServices m_services;
    AppConfig m_settings;
    HotkeyCombo m_combo;
    std::uint32_t m_turn = 0;
    bool m_active = false;
};

// The hotkey thread's body: turns forever.
[[noreturn]] void hotkey_loop(AppHandle app, std::shared_ptr<AudioState> audio);

// Starts the hotkey thread, detached, for the rest of the process; `app.events` and the desktop
// must live as long. Fails only when the thread cannot be created.
Result<void> start_hotkey_thread(const AppHandle& app, std::shared_ptr<AudioState> audio);

} // namespace velmorin
