#pragma once

#include "common/event_sink.h"
#include "platform/desktop.h"
#include "shell/window_control.h"

#include <functional>
#include <memory>

namespace velmorin {

struct AudioState;
class LlmServerManager;

// What a command may reach of the running application: its events, its windows and its
// managed state. The shell builds one at start-up; tests build their own.
struct AppHandle {
    EventSink& events;
    // Managed state: null when nothing of that type is registered.
    std::shared_ptr<AudioState> audio_state;
    std::shared_ptr<LlmServerManager> llm_server;
    // The program's windows by label.
    std::shared_ptr<WindowControl> windows = no_windows();
    // The desktop around the program: shortcut, window in front, clipboard, synthetic keys.
    std::shared_ptr<const Desktop> desktop = std::make_shared<const Desktop>(no_desktop());
    // Starts the dictation chime on a thread of its own and returns at once.
    std::function<void()> play_chime = play_chime_in_background;
    // Ends the process at once with this code; nothing else is cleaned up.
    std::function<void(int code)> exit_process = end_process_now;
    // Runs a task on the main thread, where replies to the page are sent: the program queues it
    // on the main loop; without one (tests) it runs at once on the calling thread.
    std::function<void(std::function<void()>)> run_on_main_thread = run_here;

    [[noreturn]] static void end_process_now(int code);
    static void play_chime_in_background();
    static void run_here(std::function<void()> task) { task(); }
};

} // namespace velmorin
