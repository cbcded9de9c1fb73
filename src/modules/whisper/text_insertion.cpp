#include "modules/whisper/text_insertion.h"

#include "platform/clipboard.h"
#include "platform/desktop_windows.h"
#include "platform/key_injection.h"
#include "platform/key_names.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace velmorin {

namespace {

using std::chrono::milliseconds;

constexpr int CLIPBOARD_WRITE_ATTEMPTS = 8;
constexpr milliseconds AFTER_FOCUS{ 80 };
constexpr milliseconds BETWEEN_BATCHES{ 15 };
constexpr milliseconds BEFORE_RESTORE{ 300 };

struct ClipboardRestoreJob {
    std::shared_ptr<Clipboard> clipboard;
    std::function<void(milliseconds)> wait;
    std::string inserted_text;
    ClipboardSnapshot snapshot;
};

// The first attempt's outcome comes in; each failure waits a little longer before the next.
bool put_text_on_clipboard(const TextInsertion& insertion, std::string_view text, Result<void> first)
{
    Result<void> written = std::move(first);
    for (int attempt = 0;; ++attempt) {
        if (written)
            return true;
        insertion.wait(milliseconds(20 + 10 * attempt));
        if (attempt + 1 == CLIPBOARD_WRITE_ATTEMPTS)
            return false;
        written = insertion.clipboard->write_text(text);
    }
}

void bring_forward(DesktopWindows& windows, WindowHandle target, WindowHandle foreground)
{
    if (foreground != target)
        windows.bring_to_front(target);
    windows.cancel_mode(target);
}

// Lets go of modifiers the shortcut may still hold, so the paste is a plain Ctrl+V. The
// neutral tap first keeps a held Alt or Windows key from opening a menu when released.
constexpr std::array<KeyInput, 7> RELEASE_MODIFIERS{ {
    { vk::NEUTRAL, false, false },
    { vk::NEUTRAL, true, false },
    { vk::MENU, true, false },
    { vk::SHIFT, true, false },
    { vk::LWIN, true, true },
    { vk::RWIN, true, true },
    { vk::CONTROL, true, false },
} };

constexpr std::array<KeyInput, 4> CONTROL_V{ {
    { vk::CONTROL, false, false },
    { vk::V, false, false },
    { vk::V, true, false },
    { vk::CONTROL, true, false },
} };

// Puts the saved content back unless the clipboard has changed since the paste.
void restore_clipboard(const ClipboardRestoreJob& job)
{
    job.wait(BEFORE_RESTORE);
    auto current = job.clipboard->read_text();
    if (!current || *current != job.inserted_text)
        return;
    if (job.snapshot.text)
        (void)job.clipboard->write_text(*job.snapshot.text);
    else if (job.snapshot.image)
        (void)job.clipboard->write_image(*job.snapshot.image);
    else
        (void)job.clipboard->empty();
}

void start_restore(ClipboardRestoreJob job)
{
    try {
        std::thread([job = std::move(job)] {
            try {
                restore_clipboard(job);
            } catch (...) {
                // Nobody waits for this thread; a failed restore leaves the pasted text.
            }
        }).detach();
    } catch (const std::system_error&) {
        // The paste is complete; only the restore is lost.
    }
}

} // namespace

ClipboardPrefetch::ClipboardPrefetch(std::shared_ptr<Clipboard> clipboard)
    : m_clipboard(std::move(clipboard))
{
    if (!m_clipboard)
        return;
    m_changes_before = m_clipboard->change_count();
    if (!m_changes_before)
        return;
    m_read = m_clipboard->start_read_snapshot();
}

std::optional<ClipboardSnapshot> ClipboardPrefetch::take()
{
    if (!m_read)
        return std::nullopt;
    ClipboardSnapshot snapshot = std::exchange(m_read, nullptr)();
    if (m_clipboard->change_count() != m_changes_before)
        return std::nullopt;
    return snapshot;
}

void insert_text(
    const TextInsertion& insertion, std::string_view text, WindowHandle target, ClipboardPrefetch* prefetch)
{
    if (text.empty())
        return;

    std::optional<ClipboardSnapshot> early = prefetch ? prefetch->take() : std::nullopt;
    ClipboardSnapshot snapshot = early ? std::move(*early) : insertion.clipboard->start_read_snapshot()();

    // Both ask the display and wait for its answer: the window in front is read while the
    // clipboard is written. A read changes nothing, so a failed write still focuses nothing.
    PendingClipboardWrite first_write = insertion.clipboard->start_write_text(text);
    WindowHandle foreground = insertion.windows->foreground_window();
    // A window already in front is not brought forward, so its settle wait need not follow
    // the write: it runs while the desktop takes the text.
    const bool settles_during_write = (target != 0 ? target : foreground) == foreground;
    if (settles_during_write)
        insertion.wait(AFTER_FOCUS);
    Result<void> first = first_write();
    const bool retried = !first;
    if (!put_text_on_clipboard(insertion, text, std::move(first))) {
        std::fputs("[Clipboard] Warning: Failed to acquire clipboard lock after retries.\n", stderr);
        return;
    }
    // The retries' waits may have let the user move on.
    if (retried)
        foreground = insertion.windows->foreground_window();

    WindowHandle window = target != 0 ? target : foreground;
    if (window != 0)
        bring_forward(*insertion.windows, window, foreground);

    if (retried || !settles_during_write)
        insertion.wait(AFTER_FOCUS);
    insertion.keys->send(RELEASE_MODIFIERS);
    insertion.wait(BETWEEN_BATCHES);
    insertion.keys->send(CONTROL_V);

    start_restore({ insertion.clipboard, insertion.wait, std::string(text), std::move(snapshot) });
}

} // namespace velmorin
