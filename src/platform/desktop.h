#pragma once

#include "platform/clipboard.h"
#include "platform/desktop_windows.h"
#include "platform/key_injection.h"
#include "platform/keyboard.h"

#include <memory>

namespace velmorin {

// The desktop services a dictation needs: reading the shortcut, knowing and focusing the
// window in front, the clipboard and synthetic keys. Never null: on a desktop that cannot
// provide one, its member answers "nothing" (no keys held, no window, every clipboard
// operation failing) after saying once on the console that it is unavailable.
struct Desktop {
    std::shared_ptr<KeyboardPoller> keyboard;
    std::shared_ptr<KeyInjector> keys;
    std::shared_ptr<DesktopWindows> windows;
    std::shared_ptr<Clipboard> clipboard;
};

// A desktop where nothing is available, silently: for code that runs without one (tests of
// commands that never reach the desktop).
Desktop no_desktop();

} // namespace velmorin
