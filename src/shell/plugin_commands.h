#pragma once

#include "common/command_call.h"
#include "shell/app_manifest.h"
#include "shell/window_control.h"

#include <optional>
#include <string>

namespace velmorin {

// The shell's and plugins' own commands that this shell offers the page (the access rules
// have allowed the call already): window queries, the application's identity and the
// opener. None for an allowed command that is not offered here.
std::optional<CommandReply> run_plugin_command(const std::string& key, const Json& arguments,
    const std::string& window_label, WindowControl& windows, const AppManifest& manifest);

// Opens a URL with the desktop's default handler, when the opener's scope allows it.
Result<void> open_url(const UiAccessRules& rules, const std::string& url);

} // namespace velmorin
