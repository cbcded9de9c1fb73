/*
 * Tests insert_text against a FakeDesktop clipboard, keyboard and window list, with a wait
 * function that logs each pause instead of sleeping. As the tests show, it saves the clipboard's
 * text (or its image when there is no text), then writes the dictated text, retrying a busy
 * clipboard. It brings the target window forward if needed, waits 80 ms, sends a release batch,
 * waits 15 ms and sends the paste batch. A restore then waits 300 ms on another thread and puts
 * the saved content back only if the clipboard still holds the dictated text. WaitLog lets tests
 * act inside particular waits.
 */
#include "modules/whisper/text_insertion.h"
#include "support/fake_desktop.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

using Content = FakeClipboard::Content;

// Image content compared only for equality after a restore.
const ClipboardImage IMAGE{ 2, 1, { 1, 2, 3, 4, 5, 6, 7, 8 } };

// Every wait of the sequence, in order, without waiting; `during_restore_wait` runs inside
// the restore's wait, as a user copying something in that moment would, and `during_wait`
// inside every wait.
struct WaitLog {
    // The restore's wait runs on another thread, so every access to the log goes through this
    // mutex.
    std::mutex mutex;
    std::vector<milliseconds> waits;
    // Key batches already sent at each wait.
    std::vector<std::size_t> batches_before;
    std::function<void()> during_restore_wait;
    std::function<void(milliseconds)> during_wait;

    // Returns a copy taken under the lock, safe to compare while the restore thread may still log.
    std::vector<milliseconds> seen()
    {
        std::lock_guard lock(mutex);
        return waits;
    }
    std::vector<std::size_t> batches()
    {
        std::lock_guard lock(mutex);
        return batches_before;
    }
};

class InsertionRig {
public:
    // The wait function holds its own copy of log, so each copy of insertion's wait raises
    // log.use_count. The 300 ms pause is told apart as the restore's wait.
    InsertionRig()
    {
        insertion = { desktop.clipboard, desktop.keys, desktop.windows,
            [log = log, keys = desktop.keys](milliseconds pause) {
                {
                    std::lock_guard lock(log->mutex);
                    log->waits.push_back(pause);
                    log->batches_before.push_back(keys->batches().size());
                }
                if (pause == 300ms && log->during_restore_wait)
                    log->during_restore_wait();
                if (log->during_wait)
                    log->during_wait(pause);
            } };
    }

    // Pastes and returns once the restore thread has ended: its job holds the only other
    // copy of the wait function, so the log's owners fall back to those of the rig.
    void insert(std::string_view text, WindowHandle target, ClipboardPrefetch* prefetch = nullptr)
    {
        // After insert_text returns, the restore job still holds a wait copy. Once the count falls
        // back to this value the restore has finished, so the checks see the final clipboard.
        long owners = log.use_count();
        insert_text(insertion, text, target, prefetch);
        ASSERT_TRUE(wait_until([&] { return log.use_count() == owners; }));
    }

    // desktop and log are declared before insertion, so both exist when the constructor builds
    // insertion from them.
    FakeDesktop desktop;
    std::shared_ptr<WaitLog> log = std::make_shared<WaitLog>();
    TextInsertion insertion;
};

// The exact first key batch expected before the paste. Each entry is compared as given.
const std::vector<KeyInput> RELEASE_BATCH{
    { 0x07, false, false },
    { 0x07, true, false },
    { 0x12, true, false },
    { 0x10, true, false },
    { 0x5B, true, true },
    { 0x5C, true, true },
    { 0x11, true, false },
};
// The exact second key batch, sent after the 15 ms wait.
const std::vector<KeyInput> PASTE_BATCH{
    { 0x11, false, false },
    { 0x56, false, false },
    { 0x56, true, false },
    { 0x11, true, false },
};

} // namespace

// Empty text means no clipboard access, no keys, no window calls and no waits.
TEST(TextInsertion, EmptyTextTouchesNothing)
{
    InsertionRig rig;
    rig.desktop.clipboard->set({ "mine", std::nullopt });
    rig.insert("", 42);
    EXPECT_TRUE(rig.desktop.clipboard->operations().empty());
    EXPECT_TRUE(rig.desktop.keys->batches().empty());
    EXPECT_TRUE(rig.desktop.windows->cancelled().empty());
    EXPECT_TRUE(rig.log->seen().empty());
}

// Text is read first, and the image only when there is no text, so text plus image comes back as
// text alone. The restore reads the clipboard again and writes back only while it still holds the
// dictated text, even if the user copied that same text. An empty clipboard is emptied again.
TEST(TextInsertion, ClipboardIsSavedPastedAndPutBack)
{
    struct Case {
        const char* name;
        Content before;
        // Copied by the user while the restore waits.
        std::optional<std::string> copied_meanwhile;
        std::vector<std::string> operations;
        Content after;
    };
    const Case cases[] = {
        { "text and image: only the text is kept", { "mine", IMAGE }, std::nullopt,
            { "read_text", "write_text", "read_text", "write_text" }, { "mine", std::nullopt } },
        { "image only comes back", { std::nullopt, IMAGE }, std::nullopt,
            { "read_text", "read_image", "write_text", "read_text", "write_image" },
            { std::nullopt, IMAGE } },
        { "an empty clipboard is emptied again", {}, std::nullopt,
            { "read_text", "read_image", "write_text", "read_text", "empty" }, {} },
        { "something copied meanwhile stays", { "mine", std::nullopt }, "copied later",
            { "read_text", "write_text", "read_text" }, { "copied later", std::nullopt } },
        { "the same text copied again counts as ours", { "mine", std::nullopt }, "dictated words",
            { "read_text", "write_text", "read_text", "write_text" }, { "mine", std::nullopt } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertionRig rig;
        rig.desktop.clipboard->set(c.before);
        std::optional<std::string> pasted;
        // Inside the 300 ms wait the paste has already happened, so the clipboard should hold the
        // dictated words.
        rig.log->during_restore_wait = [&] {
            pasted = rig.desktop.clipboard->content().text;
            if (c.copied_meanwhile)
                rig.desktop.clipboard->set({ c.copied_meanwhile, std::nullopt });
        };
        rig.insert("dictated words", 0);

        EXPECT_EQ(pasted, "dictated words");
        EXPECT_EQ(rig.desktop.clipboard->operations(), c.operations);
        EXPECT_EQ(rig.desktop.clipboard->content().text, c.after.text);
        EXPECT_EQ(rig.desktop.clipboard->content().image, c.after.image);
        EXPECT_EQ(rig.desktop.keys->batches().size(), 2u);
    }
}

// The prefetch reads the text when it is built. With change counting on and no change, the paste
// uses that read. After a copy, the paste reads again and restores the newer text. With counting
// off, the prefetch reads nothing and the paste reads for itself.
TEST(TextInsertion, AReadAheadStandsInOnlyWhileTheClipboardKeepsItsOwner)
{
    struct Case {
        const char* name;
        bool counts_changes;
        // Copied by the user between the read ahead and the paste.
        std::optional<std::string> copied_meanwhile;
        std::vector<std::string> operations;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        { "unchanged: the paste reads nothing itself", true, std::nullopt,
            { "read_text", "write_text", "read_text", "write_text" }, "mine" },
        { "copied meanwhile: read again, the newer text comes back", true, "copied later",
            { "read_text", "read_text", "write_text", "read_text", "write_text" }, "copied later" },
        { "changes not seen: nothing read ahead", false, std::nullopt,
            { "read_text", "write_text", "read_text", "write_text" }, "mine" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertionRig rig;
        rig.desktop.clipboard->set({ "mine", std::nullopt });
        if (c.counts_changes)
            rig.desktop.clipboard->count_changes();
        ClipboardPrefetch prefetch(rig.desktop.clipboard);
        if (c.copied_meanwhile)
            rig.desktop.clipboard->set({ c.copied_meanwhile, std::nullopt });
        rig.insert("dictated words", 42, &prefetch);

        EXPECT_EQ(rig.desktop.clipboard->operations(), c.operations);
        EXPECT_EQ(rig.desktop.clipboard->content().text, c.after);
        EXPECT_EQ(rig.desktop.keys->batches().size(), 2u);
    }
}

// Retry waits start at 20 ms and grow by 10 ms. One failure gives 20 ms, then the usual 80, 15 and
// 300. Seven failures give 20 to 80 ms. Eight failures use all retries up to 90 ms and give up
// with a stderr warning, no keys, no window call and the user's text untouched.
TEST(TextInsertion, BusyClipboardIsRetriedWithGrowingWaits)
{
    struct Case {
        int failing_writes;
        bool pasted;
        std::vector<milliseconds> waits;
    };
    const Case cases[] = {
        { 1, true, { 20ms, 80ms, 15ms, 300ms } },
        { 7, true, { 20ms, 30ms, 40ms, 50ms, 60ms, 70ms, 80ms, 80ms, 15ms, 300ms } },
        { 8, false, { 20ms, 30ms, 40ms, 50ms, 60ms, 70ms, 80ms, 90ms } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_writes);
        InsertionRig rig;
        rig.desktop.clipboard->set({ "mine", std::nullopt });
        rig.desktop.clipboard->fail_next_writes(c.failing_writes);
        testing::internal::CaptureStderr();
        rig.insert("dictated words", 42);
        std::string warnings = testing::internal::GetCapturedStderr();

        EXPECT_EQ(rig.log->seen(), c.waits);
        const std::string warning = "[Clipboard] Warning: Failed to acquire clipboard lock after retries.\n";
        EXPECT_EQ(warnings, c.pasted ? "" : warning);
        EXPECT_EQ(rig.desktop.keys->batches().size(), c.pasted ? 2u : 0u);
        EXPECT_EQ(rig.desktop.windows->cancelled().size(), c.pasted ? 1u : 0u);
        // Pasted: the restore put the user's text back. Not pasted: it was never replaced.
        EXPECT_EQ(rig.desktop.clipboard->content().text, "mine");
    }
}

// The window in front is read while the clipboard is written; a busy clipboard's retries give
// the user time to move on, so it is read again after them.
TEST(TextInsertion, AfterABusyClipboardTheWindowInFrontIsReadAgain)
{
    // With one failed write, the window in front changes to 9 during the 20 ms retry wait. A
    // target of 42 is then brought forward again, while no target means window 9 is used.
    struct Case {
        const char* name;
        WindowHandle target;
        std::vector<WindowHandle> brought_forward;
        std::vector<WindowHandle> cancelled;
    };
    const Case cases[] = {
        { "the target left behind meanwhile is brought forward", 42, { 42 }, { 42 } },
        { "no target: the window now in front", 0, {}, { 9 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertionRig rig;
        rig.desktop.windows->set_foreground(42);
        rig.desktop.clipboard->fail_next_writes(1);
        auto windows = rig.desktop.windows;
        rig.log->during_wait = [windows](milliseconds pause) {
            if (pause == 20ms)
                windows->set_foreground(9);
        };
        rig.insert("dictated words", c.target);

        EXPECT_EQ(rig.desktop.windows->focused(), c.brought_forward);
        EXPECT_EQ(rig.desktop.windows->cancelled(), c.cancelled);
        EXPECT_EQ(rig.desktop.keys->batches().size(), 2u);
    }
}

// Nothing to bring forward: the 80 ms settle wait runs while the clipboard takes the text, and
// the write's outcome is asked for after it. A window brought forward settles after the write.
TEST(TextInsertion, TheSettleWaitOverlapsTheWriteOnlyWhenNoWindowIsBroughtForward)
{
    // write_outcomes_taken, read during the 80 ms wait, is 0 when the settle overlaps the write.
    // It is 1 when the target had to be brought forward first, because that comes after the
    // write's outcome.
    struct Case {
        const char* name;
        WindowHandle target;
        WindowHandle foreground;
        bool overlapped;
    };
    const Case cases[] = {
        { "target already in front", 42, 42, true },
        { "no target: the window in front", 0, 7, true },
        { "no window at all", 0, 0, true },
        { "target behind another window", 42, 7, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertionRig rig;
        rig.desktop.windows->set_foreground(c.foreground);
        std::optional<std::size_t> outcomes_before_settling;
        auto clipboard = rig.desktop.clipboard;
        rig.log->during_wait = [&](milliseconds pause) {
            if (pause == 80ms)
                outcomes_before_settling = clipboard->write_outcomes_taken();
        };
        rig.insert("dictated words", c.target);

        EXPECT_EQ(outcomes_before_settling, c.overlapped ? 0u : 1u);
        EXPECT_EQ(rig.log->seen(), (std::vector{ 80ms, 15ms, 300ms }));
        EXPECT_EQ(rig.desktop.keys->batches(), (std::vector{ RELEASE_BATCH, PASTE_BATCH }));
    }
}

// A target behind another window is brought forward, while one already in front or no target gets
// no focus call. A window is cancelled whenever one exists, and keys go out even without any
// window. The log shows 0, 1 and 2 batches sent before the 80, 15 and 300 ms waits.
TEST(TextInsertion, TargetWindowIsBroughtForwardThenModifiersReleasedAndCtrlVSent)
{
    struct Case {
        const char* name;
        WindowHandle target;
        WindowHandle foreground;
        std::vector<WindowHandle> brought_forward;
        std::vector<WindowHandle> cancelled;
    };
    const Case cases[] = {
        { "target behind another window", 42, 7, { 42 }, { 42 } },
        { "target already in front", 42, 42, {}, { 42 } },
        { "no target: the window in front", 0, 7, {}, { 7 } },
        { "no window at all: keys still go out", 0, 0, {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertionRig rig;
        rig.desktop.windows->set_foreground(c.foreground);
        rig.insert("dictated words", c.target);

        EXPECT_EQ(rig.desktop.windows->focused(), c.brought_forward);
        EXPECT_EQ(rig.desktop.windows->cancelled(), c.cancelled);
        EXPECT_EQ(rig.desktop.keys->batches(), (std::vector{ RELEASE_BATCH, PASTE_BATCH }));
        EXPECT_EQ(rig.log->seen(), (std::vector{ 80ms, 15ms, 300ms }));
        EXPECT_EQ(rig.log->batches(), (std::vector<std::size_t>{ 0, 1, 2 }));
    }
}
