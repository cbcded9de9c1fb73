/*
 * Gives a Desktop whose four parts do nothing: the keyboard reports no keys, key input is dropped,
 * the window queries answer none, and every clipboard call fails.
 */
#include "platform/desktop.h"

namespace velmorin {

namespace {

class NoKeyboard final : public KeyboardPoller {
public:
    std::vector<HeldKey> pressed_keys() override { return {}; }
};

class NoKeys final : public KeyInjector {
public:
    void send(std::span<const KeyInput>) override { }
};

class NoWindows final : public DesktopWindows {
public:
    // 0 is the handle that means no window.
    WindowHandle foreground_window() override { return 0; }
    Result<ActiveWindowInfo> active_window_info() override { return Error{ "no desktop" }; }
    void bring_to_front(WindowHandle) override { }
    void cancel_mode(WindowHandle) override { }
};

class NoClipboard final : public Clipboard {
public:
    // Each clipboard call returns an error rather than empty content, so a caller cannot mistake
    // the missing clipboard for an empty one.
    Result<std::string> read_text() override { return Error{ "no clipboard" }; }
    Result<ClipboardImage> read_image() override { return Error{ "no clipboard" }; }
    Result<void> write_text(std::string_view) override { return Error{ "no clipboard" }; }
    Result<void> write_image(const ClipboardImage&) override { return Error{ "no clipboard" }; }
    Result<void> empty() override { return Error{ "no clipboard" }; }
};

} // namespace

Desktop no_desktop()
{
    return Desktop{ std::make_shared<NoKeyboard>(), std::make_shared<NoKeys>(), std::make_shared<NoWindows>(),
        std::make_shared<NoClipboard>() };
}

} // namespace velmorin
