#include "platform/linux/keysym_codes.h"

#include "platform/key_names.h"

#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <vector>

namespace velmorin {

namespace {

struct KeysymCode {
    std::uint32_t keysym;
    std::uint8_t code;
};

// The first row for a code is the keysym sent for it.
constexpr KeysymCode FIXED_KEYS[] = {
    { XK_BackSpace, 0x08 },
    { XK_Tab, 0x09 },
    { XK_Return, 0x0D },
    { XK_KP_Enter, 0x0D }, // the keypad's Enter is Enter too
    { XK_Caps_Lock, 0x14 },
    { XK_Escape, 0x1B },
    { XK_space, 0x20 },
    { XK_Prior, 0x21 },
    { XK_Next, 0x22 },
    { XK_End, 0x23 },
    { XK_Home, 0x24 },
    { XK_Left, 0x25 },
    { XK_Up, 0x26 },
    { XK_Right, 0x27 },
    { XK_Down, 0x28 },
    { XK_Insert, 0x2D },
    { XK_Delete, 0x2E },
    { XK_Super_L, 0x5B },
    { XK_Meta_L, 0x5B },
    { XK_Super_R, 0x5C },
    { XK_Meta_R, 0x5C },
    { XK_KP_Multiply, 0x6A },
    { XK_KP_Add, 0x6B },
    { XK_KP_Subtract, 0x6D },
    { XK_KP_Decimal, 0x6E },
    { XK_KP_Separator, 0x6E }, // the decimal key of layouts that write a decimal comma
    { XK_KP_Delete, 0x6E },
    { XK_KP_Divide, 0x6F },
    { XK_KP_Equal, 0x92 },
    { XK_Shift_L, 0xA0 },
    { XK_Shift_R, 0xA1 },
    { XK_Control_L, 0xA2 },
    { XK_Control_R, 0xA3 },
    { XK_Alt_L, 0xA4 },
    { XK_Alt_R, 0xA5 },
    { XK_ISO_Level3_Shift, 0xA5 }, // AltGr sits where the right Alt key is
    { XK_semicolon, 0xBA },
    { XK_equal, 0xBB },
    { XK_comma, 0xBC },
    { XK_minus, 0xBD },
    { XK_period, 0xBE },
    { XK_slash, 0xBF },
    { XK_grave, 0xC0 },
    { XK_bracketleft, 0xDB },
    { XK_backslash, 0xDC },
    { XK_bracketright, 0xDD },
    { XK_apostrophe, 0xDE },
};

// Without Num Lock the keypad's digit keys give their navigation keysyms at level 0; they are
// still the keypad's digits.
constexpr std::uint32_t KEYPAD_NAVIGATION[10] = { XK_KP_Insert, XK_KP_End, XK_KP_Down, XK_KP_Next, XK_KP_Left,
    XK_KP_Begin, XK_KP_Right, XK_KP_Home, XK_KP_Up, XK_KP_Prior };

std::vector<KeysymCode> build_table()
{
    std::vector<KeysymCode> table(std::begin(FIXED_KEYS), std::end(FIXED_KEYS));
    for (std::uint32_t i = 0; i < 10; ++i) {
        table.push_back({ XK_0 + i, static_cast<std::uint8_t>(0x30 + i) });
        table.push_back({ XK_KP_0 + i, static_cast<std::uint8_t>(0x60 + i) });
        table.push_back({ KEYPAD_NAVIGATION[i], static_cast<std::uint8_t>(0x60 + i) });
    }
    for (std::uint32_t i = 0; i < 26; ++i) {
        table.push_back({ XK_a + i, static_cast<std::uint8_t>(0x41 + i) });
        table.push_back({ XK_A + i, static_cast<std::uint8_t>(0x41 + i) });
    }
    for (std::uint32_t i = 0; i < 20; ++i)
        table.push_back({ XK_F1 + i, static_cast<std::uint8_t>(0x70 + i) });
    return table;
}

const std::vector<KeysymCode>& keysym_table()
{
    static const std::vector<KeysymCode> table = build_table();
    return table;
}

// Per code, the keysyms to send.
std::array<std::vector<std::uint32_t>, 256> build_reverse()
{
    std::array<std::vector<std::uint32_t>, 256> reverse;
    for (const auto& entry : keysym_table()) {
        if (reverse[entry.code].empty())
            reverse[entry.code].push_back(entry.keysym);
    }
    reverse[vk::SHIFT] = { XK_Shift_L, XK_Shift_R };
    reverse[vk::CONTROL] = { XK_Control_L, XK_Control_R };
    reverse[vk::MENU] = { XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift };
    return reverse;
}

} // namespace

std::uint8_t virtual_key_for_keysym(std::uint32_t keysym)
{
    const auto& table = keysym_table();
    auto found = std::find_if(
        table.begin(), table.end(), [keysym](const KeysymCode& entry) { return entry.keysym == keysym; });
    return found == table.end() ? 0 : found->code;
}

std::span<const std::uint32_t> keysyms_for_virtual_key(std::uint8_t code)
{
    static const auto reverse = build_reverse();
    return reverse[code];
}

} // namespace velmorin
