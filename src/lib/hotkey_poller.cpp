#include "lib/hotkey_poller.h"

#include "lib/recording_commands.h"
#include "modules/audio/audio_state.h"
#include "platform/key_names.h"

#include <array>
#include <system_error>
#include <thread>

namespace velmorin {

HotkeyPoller::HotkeyPoller(AppHandle app, std::shared_ptr<AudioState> audio, HotkeyPollerServices services)
    : m_app(std::move(app))
    , m_audio(std::move(audio))
    , m_services(std::move(services))
    , m_combo(HotkeyCombo::parse(""))
{
    use_settings(m_services.load_settings());
}

void HotkeyPoller::use_settings(AppConfig settings)
{
    // The tokens only change with the settings, so they are parsed here, not at every scan.
    m_combo = HotkeyCombo::parse(settings.hotkey);
    m_settings = std::move(settings);
}

void HotkeyPoller::run_turn()
{
    if (m_turn % SETTINGS_REFRESH_TURNS == 0)
        use_settings(m_services.load_settings());
    ++m_turn;

    const std::vector<HeldKey> scan = m_app.desktop->keyboard->pressed_keys();
    const bool keys_down = !scan.empty();
    switch (m_combo.match(scan)) {
    case ComboMatch::Held:
        if (!m_active) {
            press();
            m_active = true;
        }
        m_services.sleep(ACTIVE_PAUSE);
        return;
    case ComboMatch::Crowded:
    case ComboMatch::NotHeld:
        if (m_active)
            check_release(keys_down);
        else
            pause_after_idle(keys_down);
        return;
    }
}

void HotkeyPoller::pause_after_idle(bool keys_were_down)
{
    m_services.sleep(keys_were_down ? KEYS_DOWN_PAUSE : IDLE_PAUSE);
}

void HotkeyPoller::check_release(bool keys_were_down)
{
    m_services.sleep(RELEASE_CHECK_PAUSE);
    // Extra keys do not count here: once recording, pressing more keys does not end it.
    if (m_combo.held_by(m_app.desktop->keyboard->pressed_keys())) {
        m_services.sleep(ACTIVE_PAUSE);
        return;
    }
    release();
    m_active = false;
    pause_after_idle(keys_were_down);
}

void HotkeyPoller::press()
{
    // A key no application handles, tapped first, so that letting go of a lone modifier of
    // the shortcut later does not count as a tap of that modifier, which some desktops
    // answer by opening a menu.
    const std::array<KeyInput, 2> tap{ KeyInput{ .code = vk::NEUTRAL },
        KeyInput{ .code = vk::NEUTRAL, .key_up = true } };
    m_app.desktop->keys->send(tap);

    remember_target_window(m_app, *m_audio);

    if (m_settings.has_onboarded) {
        if (m_settings.dictation_sounds)
            m_app.play_chime();
        // A missing overlay is no reason to stop.
        (void)m_app.windows->show_topmost_without_focus(PILL_WINDOW);
    }
    begin_recording(m_app, *m_audio);
}

void HotkeyPoller::release()
{
    // `stop_recording` may have ended this recording already.
    if (!m_audio->is_recording.exchange(false))
        return;
    if (m_settings.has_onboarded && m_settings.dictation_sounds)
        m_app.play_chime();
    finish_recording(m_app, m_audio);
}

void hotkey_loop(AppHandle app, std::shared_ptr<AudioState> audio)
{
    HotkeyPoller poller(std::move(app), std::move(audio));
    while (true)
        poller.run_turn();
}

Result<void> start_hotkey_thread(const AppHandle& app, std::shared_ptr<AudioState> audio)
{
    try {
        std::thread(hotkey_loop, app, std::move(audio)).detach();
    } catch (const std::system_error& error) {
        return Error{ std::string("start the hotkey thread: ") + error.what() };
    }
    return {};
}

} // namespace velmorin
