#pragma once

// Doubles of the desktop layer: a scripted keyboard, recorded key events, a desktop whose
// window in front the test sets, and an in-memory clipboard that can be made to fail.

#include "platform/desktop.h"
#include "platform/key_names.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmorin::test_support {

// Answers each scan with the next scripted set of codes; the last set repeats.
class FakeKeyboard final : public KeyboardPoller {
public:
    void hold(std::vector<std::uint8_t> codes)
    {
        std::lock_guard lock(m_mutex);
        m_script.assign(1, std::move(codes));
    }
    void then(std::vector<std::uint8_t> codes)
    {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(codes));
    }
    std::vector<HeldKey> pressed_keys() override
    {
        std::lock_guard lock(m_mutex);
        ++m_scans;
        if (m_script.empty())
            return {};
        std::vector<std::uint8_t> codes = m_script.front();
        if (m_script.size() > 1)
            m_script.pop_front();
        // As the real layer reports them: named keys only, in ascending code order.
        std::sort(codes.begin(), codes.end());
        std::vector<HeldKey> keys;
        for (auto code : codes) {
            if (auto name = virtual_key_name(code); !name.empty())
                keys.push_back({ code, name });
        }
        return keys;
    }
    int scans() const
    {
        std::lock_guard lock(m_mutex);
        return m_scans;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::vector<std::uint8_t>> m_script;
    int m_scans = 0;
};

class RecordingKeyInjector final : public KeyInjector {
public:
    void send(std::span<const KeyInput> events) override
    {
        std::lock_guard lock(m_mutex);
        m_batches.emplace_back(events.begin(), events.end());
    }
    std::vector<std::vector<KeyInput>> batches() const
    {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<KeyInput>> m_batches;
};

class FakeDesktopWindows final : public DesktopWindows {
public:
    void set_foreground(WindowHandle window)
    {
        std::lock_guard lock(m_mutex);
        m_foreground = window;
    }
    // Empty: the query fails.
    void set_info(std::optional<ActiveWindowInfo> info)
    {
        std::lock_guard lock(m_mutex);
        m_info = std::move(info);
    }
    WindowHandle foreground_window() override
    {
        std::lock_guard lock(m_mutex);
        return m_foreground;
    }
    Result<ActiveWindowInfo> active_window_info() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_info)
            return Error{ "no window in front" };
        return *m_info;
    }
    // Brings the window forward at once, as a compliant window manager would.
    void bring_to_front(WindowHandle window) override
    {
        std::lock_guard lock(m_mutex);
        m_focused.push_back(window);
        m_foreground = window;
    }
    void cancel_mode(WindowHandle window) override
    {
        std::lock_guard lock(m_mutex);
        m_cancelled.push_back(window);
    }
    std::vector<WindowHandle> focused() const
    {
        std::lock_guard lock(m_mutex);
        return m_focused;
    }
    std::vector<WindowHandle> cancelled() const
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

private:
    mutable std::mutex m_mutex;
    WindowHandle m_foreground = 0;
    std::optional<ActiveWindowInfo> m_info = ActiveWindowInfo{ "Test App", "Test Window" };
    std::vector<WindowHandle> m_focused;
    std::vector<WindowHandle> m_cancelled;
};

// Holds a text, an image, both, or nothing. `fail_next_writes` makes that many writes fail,
// as when another program holds the clipboard.
class FakeClipboard final : public Clipboard {
public:
    struct Content {
        std::optional<std::string> text;
        std::optional<ClipboardImage> image;
    };

    void set(Content content)
    {
        std::lock_guard lock(m_mutex);
        m_content = std::move(content);
        ++m_changes;
    }
    // From now on the clipboard counts its changes of hands, as a desktop with XFixes does.
    void count_changes()
    {
        std::lock_guard lock(m_mutex);
        m_counting = true;
    }
    Content content() const
    {
        std::lock_guard lock(m_mutex);
        return m_content;
    }
    void fail_next_writes(int count)
    {
        std::lock_guard lock(m_mutex);
        m_failing_writes = count;
    }
    // Every operation in order: "read_text", "read_image", "write_text", "write_image", "empty".
    std::vector<std::string> operations() const
    {
        std::lock_guard lock(m_mutex);
        return m_operations;
    }

    Result<std::string> read_text() override
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back("read_text");
        if (!m_content.text)
            return Error{ "no text on the clipboard" };
        return *m_content.text;
    }
    Result<ClipboardImage> read_image() override
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back("read_image");
        if (!m_content.image)
            return Error{ "no image on the clipboard" };
        return *m_content.image;
    }
    Result<void> write_text(std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back("write_text");
        if (take_failure())
            return Error{ "clipboard busy" };
        m_content = { std::string(text), std::nullopt };
        ++m_changes;
        return {};
    }
    // Writes at once, like the default; counts when the outcome is asked for.
    PendingClipboardWrite start_write_text(std::string_view text) override
    {
        auto written = write_text(text);
        return [this, written] {
            std::lock_guard lock(m_mutex);
            ++m_write_outcomes_taken;
            return written;
        };
    }
    std::size_t write_outcomes_taken() const
    {
        std::lock_guard lock(m_mutex);
        return m_write_outcomes_taken;
    }
    Result<void> write_image(const ClipboardImage& image) override
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back("write_image");
        if (take_failure())
            return Error{ "clipboard busy" };
        m_content = { std::nullopt, image };
        ++m_changes;
        return {};
    }
    Result<void> empty() override
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back("empty");
        m_content = {};
        ++m_changes;
        return {};
    }
    std::optional<std::uint64_t> change_count() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_counting)
            return std::nullopt;
        return m_changes;
    }

private:
    bool take_failure()
    {
        if (m_failing_writes <= 0)
            return false;
        --m_failing_writes;
        return true;
    }

    mutable std::mutex m_mutex;
    Content m_content;
    int m_failing_writes = 0;
    bool m_counting = false;
    std::uint64_t m_changes = 0;
    std::size_t m_write_outcomes_taken = 0;
    std::vector<std::string> m_operations;
};

// All four doubles, kept typed for the test and bundled for the code under test.
struct FakeDesktop {
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<RecordingKeyInjector> keys = std::make_shared<RecordingKeyInjector>();
    std::shared_ptr<FakeDesktopWindows> windows = std::make_shared<FakeDesktopWindows>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();

    std::shared_ptr<const Desktop> desktop() const
    {
        return std::make_shared<const Desktop>(Desktop{ keyboard, keys, windows, clipboard });
    }
};

} // namespace velmorin::test_support
