#include "platform/linux/keyboard_x11.h"

#include "platform/key_names.h"
#include "platform/linux/keysym_codes.h"
#include "platform/linux/x11_connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <array>
#include <bitset>
#include <mutex>

namespace velmorin {

namespace {

class X11KeyboardPoller final : public KeyboardPoller {
public:
    explicit X11KeyboardPoller(std::unique_ptr<X11Connection> connection, int xkb_event_base)
        : m_connection(std::move(connection))
        , m_xkb_event_base(xkb_event_base)
    {
        load_mapping();
    }

    std::vector<HeldKey> pressed_keys() override
    {
        std::lock_guard lock(m_mutex);
        Display* display = m_connection->display();
        take_mapping_changes();
        char keymap[32] = {};
        XQueryKeymap(display, keymap);
        std::bitset<256> held;
        for (int keycode = 0; keycode < 256; ++keycode) {
            if (keymap[keycode / 8] & (1 << (keycode % 8))) {
                if (std::uint8_t code = m_virtual_keys[keycode])
                    held.set(code);
            }
        }
        std::vector<HeldKey> keys;
        for (int code = 0; code < 256; ++code) {
            if (!held.test(code))
                continue;
            auto name = virtual_key_name(static_cast<std::uint8_t>(code));
            if (!name.empty())
                keys.push_back({ static_cast<std::uint8_t>(code), name });
        }
        return keys;
    }

private:
    void load_mapping()
    {
        Display* display = m_connection->display();
        int min_keycode = 0;
        int max_keycode = 0;
        XDisplayKeycodes(display, &min_keycode, &max_keycode);
        m_virtual_keys.fill(0);
        for (int keycode = min_keycode; keycode <= max_keycode && keycode < 256; ++keycode) {
            // Level 0 only, but of the first layout that names the key: with a non-Latin layout
            // first, the letter keys are still A to Z.
            for (int group = 0; group < XkbNumKbdGroups && m_virtual_keys[keycode] == 0; ++group) {
                KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), group, 0);
                m_virtual_keys[keycode] = virtual_key_for_keysym(static_cast<std::uint32_t>(keysym));
            }
        }
    }

    // A layout switch or a new keyboard changes which key is which. Nothing else is asked for
    // on this connection, so the queue holds only these notices.
    void take_mapping_changes()
    {
        Display* display = m_connection->display();
        bool changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                changed = true;
            } else if (event.type == m_xkb_event_base) {
                auto* xkb = reinterpret_cast<XkbEvent*>(&event);
                if (xkb->any.xkb_type == XkbMapNotify)
                    XkbRefreshKeyboardMapping(&xkb->map);
                changed = true;
            }
        }
        if (changed)
            load_mapping();
    }

    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_connection;
    int m_xkb_event_base;
    // Keycode -> virtual-key code, 0 for keys without a name.
    std::array<std::uint8_t, 256> m_virtual_keys{};
};

} // namespace

Result<std::unique_ptr<KeyboardPoller>> open_x11_keyboard()
{
    auto connection = X11Connection::open();
    if (!connection)
        return connection.error();
    Display* display = (*connection)->display();
    int opcode = 0;
    int event_base = 0;
    int error_base = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor))
        return Error{ "the X server has no keyboard extension" };
    unsigned int changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
    return std::unique_ptr<KeyboardPoller>(new X11KeyboardPoller(std::move(*connection), event_base));
}

} // namespace velmorin
