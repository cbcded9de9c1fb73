#pragma once

#include "common/event_sink.h"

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
};

} // namespace velmorin
