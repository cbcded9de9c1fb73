#pragma once

#include "common/command_call.h"
#include "shell/app_manifest.h"
#include "shell/window_control.h"

#include <optional>
#include <string>

namespace velmorin {

class Updater;

// The shell's and plugins' own commands that this shell offers the page (the access rules
// have allowed the call already): window queries, the application's identity, the opener and
// the updater. False for an allowed command that is not offered here; otherwise `call.reply`
// is called once, by the updater from its own thread.
bool run_plugin_command(
    CommandCall call, WindowControl& windows, const AppManifest& manifest, Updater* updater);

// Opens a URL with the desktop's default handler, when the opener's scope allows it.
Result<void> open_url(const UiAccessRules& rules, const std::string& url);

} // namespace velmorin
