#pragma once

// The window actions the page asks for. Every window operation's failure is dropped: the
// commands reply null unless an argument is missing or ill-typed.

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

namespace velmorin {

// On the calling window.
Result<Json> show_window(const CommandCall& call, AppHandle& app);
Result<Json> close_window(const CommandCall& call, AppHandle& app);
Result<Json> minimize_window(const CommandCall& call, AppHandle& app);
Result<Json> toggle_maximize_window(const CommandCall& call, AppHandle& app);
Result<Json> start_window_drag(const CommandCall& call, AppHandle& app);
// On the overlay, whoever calls.
Result<Json> resize_pill_window(const CommandCall& call, AppHandle& app);
Result<Json> set_pill_visibility(const CommandCall& call, AppHandle& app);
// Stops the inference server, then ends the process with code 0; never replies.
Result<Json> exit_app(const CommandCall& call, AppHandle& app);

// Sizes the overlay (logical pixels) and puts it bottom-centre on its monitor; no monitor
// leaves it where it is.
void size_and_place_overlay(WindowControl& windows, double width, double height);

// Quit and exit_app: the inference server first, then the process, with code 0.
void quit_app(AppHandle& app);

} // namespace velmorin
