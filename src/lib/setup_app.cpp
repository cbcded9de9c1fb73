#include "lib/setup_app.h"

#include "lib/hotkey_poller.h"
#include "lib/overlay_placement.h"
#include "lib/window_commands.h"
#include "modules/audio/audio_threads.h"
#include "modules/files/atomic_file.h"
#include "modules/files/data_folders.h"
#include "modules/llm/model_choice.h"
#include "modules/models/model_licences.h"
#include "modules/settings/app_config.h"
#include "modules/settings/app_stats.h"

#include <filesystem>

namespace velmorin {

namespace fs = std::filesystem;

namespace {

void ignore(const Result<void>&) { }

// "wav" after the name's last dot, where that dot is not the name's first character; exact case.
bool is_recording_name(const fs::path& name)
{
    const std::string text = name.string();
    auto dot = text.rfind('.');
    return dot != std::string::npos && dot != 0 && text.compare(dot + 1, std::string::npos, "wav") == 0;
}

void prepare_overlay(WindowControl& windows, bool has_onboarded)
{
    if (!windows.has_window(PILL_WINDOW))
        return;
    ignore(windows.show_topmost_without_focus(PILL_WINDOW));
    ignore(windows.set_ignore_cursor_events(PILL_WINDOW, false));
    ignore(windows.set_shadow(PILL_WINDOW, false));
    size_and_place_overlay(windows, OVERLAY_WIDTH, OVERLAY_HEIGHT);
    ignore(has_onboarded ? windows.show(PILL_WINDOW) : windows.hide(PILL_WINDOW));
}

} // namespace

void tidy_data_folder()
{
    const fs::path folder = data_dir();
    // Removing a link to a recording removes the link.
    for_each_file(folder, [](const fs::path& file) {
        if (is_recording_name(file.filename())) {
            std::error_code error;
            fs::remove(file, error);
        }
    });
    // What a write of the settings, statistics or licences that a crash (a kill -9, a power cut)
    // cut off left behind; the files of a program still running stay.
    remove_abandoned_temporary_files(folder);
    // A stored file that is a link (dotfiles kept elsewhere) is written beside what it leads to.
    for (const auto& file : { config_path(), stats_path(), licences_path() })
        remove_abandoned_temporary_files_of(file);
    std::error_code error;
    fs::remove_all(folder / "temp", error);
    temp_dir();
    // What an older version or another umask left readable by others.
    tighten_data_folder();
}

void on_tray_menu(AppHandle& app, const std::string& id)
{
    if (id == "history") {
        if (!app.windows->has_window(MAIN_WINDOW))
            return;
        ignore(app.windows->show(MAIN_WINDOW));
        ignore(app.windows->set_focus(MAIN_WINDOW));
    } else if (id == "quit") {
        quit_app(app);
    }
}

void on_second_instance(AppHandle& app)
{
    if (!app.windows->has_window(MAIN_WINDOW))
        return;
    ignore(app.windows->unminimize(MAIN_WINDOW));
    ignore(app.windows->show(MAIN_WINDOW));
    ignore(app.windows->set_focus(MAIN_WINDOW));
}

Result<void> setup_app(
    AppHandle& app, std::span<const std::uint8_t> default_icon, const InstallTray& install_tray)
{
    const AppConfig config = load_config();
    tidy_data_folder();

    warm_up_for_settings(config, app.llm_server);

    prepare_overlay(*app.windows, config.has_onboarded);

    if (app.windows->has_window(MAIN_WINDOW)) {
        // The handler lives inside the windows object, so it must not own it.
        std::weak_ptr<WindowControl> windows = app.windows;
        app.windows->set_close_handler(MAIN_WINDOW, [windows] {
            if (auto alive = windows.lock())
                ignore(alive->hide(MAIN_WINDOW));
            return CloseDecision::Prevent;
        });
    }

    if (default_icon.empty())
        return Error{ "the application has no default window icon" };
    auto tray = install_tray(default_icon, { { "history", "Dashboard" }, { "quit", "Quit" } },
        [&app](const std::string& id) { on_tray_menu(app, id); });
    if (!tray)
        return tray.error();

    // Both need the managed recording state; start-up always registers one.
    if (app.audio_state) {
        if (auto audio = spawn_audio_threads(app.events, app.audio_state); !audio)
            return audio.error();
        if (auto hotkey = start_hotkey_thread(app, app.audio_state); !hotkey)
            return hotkey.error();
    }
    return {};
}

} // namespace velmorin
