#pragma once

// Types a finished dictation into the window that was in front: through the clipboard and a
// synthetic Ctrl+V, putting the user's clipboard back afterwards.

#include "platform/window_handle.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace velmorin {

class Clipboard;
class DesktopWindows;
class KeyInjector;

struct TextInsertion {
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<KeyInjector> keys;
    std::shared_ptr<DesktopWindows> windows;
    // Every wait of the paste sequence goes through this, so tests can see and shorten them.
    std::function<void(std::chrono::milliseconds)> wait
        = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
};

// Pastes `text` into `target` (0: the window in front at the time of the paste). Returns once
// Ctrl+V has been sent and the clipboard restore has been started; reports nothing.
void insert_text(const TextInsertion& insertion, std::string_view text, WindowHandle target);

} // namespace velmorin
