#include "platform/linux/key_injection_xtest.h"

#include "platform/linux/keysym_codes.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <mutex>
#include <vector>

namespace velmorin {

namespace {

class XTestKeyInjector final : public KeyInjector {
public:
    explicit XTestKeyInjector(std::unique_ptr<X11Connection> connection)
        : m_connection(std::move(connection))
    {
    }

    void send(std::span<const KeyInput> events) override
    {
        std::lock_guard lock(m_mutex);
        Display* display = m_connection->display();
        for (const auto& event : events) {
            // A key goes down on one side only; a release lets go of every key the code stands for.
            std::vector<KeyCode> keycodes;
            for (auto keysym : keysyms_for_virtual_key(event.code)) {
                KeyCode keycode = XKeysymToKeycode(display, keysym);
                if (keycode == 0 || std::find(keycodes.begin(), keycodes.end(), keycode) != keycodes.end())
                    continue;
                keycodes.push_back(keycode);
                if (!event.key_up)
                    break;
            }
            for (KeyCode keycode : keycodes)
                XTestFakeKeyEvent(display, keycode, event.key_up ? False : True, CurrentTime);
        }
        XFlush(display);
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_connection;
};

} // namespace

Result<std::unique_ptr<KeyInjector>> open_xtest_keys()
{
    auto connection = X11Connection::open();
    if (!connection)
        return connection.error();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension((*connection)->display(), &event_base, &error_base, &major, &minor))
        return Error{ "the X server has no XTest extension" };
    return std::unique_ptr<KeyInjector>(new XTestKeyInjector(std::move(*connection)));
}

} // namespace velmorin
