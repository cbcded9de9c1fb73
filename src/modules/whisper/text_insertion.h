#pragma once

// Types a finished dictation into the window that was in front: through the clipboard and a
// synthetic Ctrl+V, putting the user's clipboard back afterwards.

#include "platform/clipboard.h"
#include "platform/window_handle.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velmorin {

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

// The user's clipboard read ahead of the paste, while the speech engine runs, so the paste
// need not wait for the other program that holds it. The paste uses this read only when the
// clipboard has not changed hands since it began; otherwise it reads again.
class ClipboardPrefetch {
public:
    ClipboardPrefetch() = default;
    // Starts the read when the clipboard can tell that it changed hands; else reads nothing.
    explicit ClipboardPrefetch(std::shared_ptr<Clipboard> clipboard);
    ClipboardPrefetch(ClipboardPrefetch&&) = default;
    ClipboardPrefetch& operator=(ClipboardPrefetch&&) = default;
    // Waits for the read to end (within the clipboard's deadlines); none when it no longer holds.
    std::optional<ClipboardSnapshot> take();

private:
    std::shared_ptr<Clipboard> m_clipboard;
    std::optional<std::uint64_t> m_changes_before;
    PendingClipboardRead m_read;
};

// Pastes `text` into `target` (0: the window in front at the time of the paste). Returns once
// Ctrl+V has been sent and the clipboard restore has been started; reports nothing. A
// prefetch, when given and still current, stands in for reading the clipboard again.
void insert_text(const TextInsertion& insertion, std::string_view text, WindowHandle target,
    ClipboardPrefetch* prefetch = nullptr);

} // namespace velmorin
