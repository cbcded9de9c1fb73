#pragma once

// The setup hook: runs once on the main thread after the windows exist and before the page's
// first command. Tidies the data folder, places the overlay, makes the dashboard hide on
// close, builds the tray and starts the program's long-lived threads.

#include "common/result.h"
#include "lib/app_handle.h"
#include "shell/tray.h"

#include <functional>
#include <string>
#include <vector>

namespace velmorin {

// Builds the tray from the icon, the menu and its handler; the shell's tray facility.
using InstallTray = std::function<Result<void>(std::span<const std::uint8_t> icon_rgba16,
    std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_item)>;

// Fails (and start-up ends) when there is no default icon or the tray cannot be built.
Result<void> setup_app(
    AppHandle& app, std::span<const std::uint8_t> default_icon, const InstallTray& install_tray);

// Deletes the data folder's own *.wav files and the temporary files of interrupted writes whose
// process has ended (remove_abandoned_temporary_files; not in sub-folders), also those of a
// stored file that is a link, beside what it leads to, and recreates `temp` empty. Errors are
// ignored.
void tidy_data_folder();

// The tray menu: "history" shows and focuses the dashboard, "quit" ends the program.
void on_tray_menu(AppHandle& app, const std::string& id);
// A later launch: the dashboard comes back unminimized, shown and focused.
void on_second_instance(AppHandle& app);

} // namespace velmorin
