/*
 * Checks the mapping between X11 keysyms and one-byte virtual key codes in both directions: keysym
 * to code, code to its keysyms, and code to its name through virtual_key_name. Several keysyms may
 * share one code, for example the keypad navigation keysyms share the digit codes. Keysyms outside
 * the table map to 0.
 */
#include "platform/key_names.h"
#include "platform/linux/keysym_codes.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

using namespace velmorin;

namespace {

// Chains the two lookups so that each case can give the expected key name instead of a raw code.
std::string_view name_of(std::uint32_t keysym)
{
    return virtual_key_name(virtual_key_for_keysym(keysym));
}

} // namespace

TEST(KeysymCodes, LevelZeroKeysymsGetTheKeyTableNames)
{
    struct Case {
        std::uint32_t keysym;
        std::string_view name;
    };
    const Case cases[] = {
        { XK_Alt_L, "LAlt" },
        { XK_Alt_R, "RAlt" },
        { XK_ISO_Level3_Shift, "RAlt" },
        { XK_Super_L, "LMeta" },
        { XK_Super_R, "RMeta" },
        { XK_Meta_L, "LMeta" },
        { XK_Meta_R, "RMeta" },
        { XK_Control_L, "LControl" },
        { XK_Control_R, "RControl" },
        { XK_Shift_L, "LShift" },
        { XK_Shift_R, "RShift" },
        { XK_a, "A" },
        { XK_Z, "Z" },
        { XK_v, "V" },
        { XK_0, "Key0" },
        { XK_9, "Key9" },
        { XK_F1, "F1" },
        { XK_F20, "F20" },
        { XK_KP_0, "Numpad0" },
        { XK_KP_Insert, "Numpad0" },
        { XK_KP_End, "Numpad1" },
        { XK_KP_Begin, "Numpad5" },
        { XK_KP_Prior, "Numpad9" },
        { XK_KP_Delete, "NumpadDecimal" },
        { XK_KP_Multiply, "NumpadMultiply" },
        { XK_KP_Equal, "NumpadEquals" },
        { XK_KP_Enter, "Enter" },
        { XK_Return, "Enter" },
        { XK_space, "Space" },
        { XK_Escape, "Escape" },
        { XK_Caps_Lock, "CapsLock" },
        { XK_Prior, "PageUp" },
        { XK_Next, "PageDown" },
        { XK_Left, "Left" },
        { XK_Delete, "Delete" },
        { XK_semicolon, "Semicolon" },
        { XK_grave, "Grave" },
        { XK_period, "Dot" },
        { XK_bracketleft, "LeftBracket" },
        { XK_backslash, "BackSlash" },
        { XK_apostrophe, "Apostrophe" },
    };
    // Left and right modifiers keep separate names, while ISO_Level3_Shift shares RAlt's name and
    // Meta shares Super's names.
    for (const auto& c : cases)
        EXPECT_EQ(name_of(c.keysym), c.name) << "keysym 0x" << std::hex << c.keysym;
}

TEST(KeysymCodes, KeysymsOutsideTheTableHaveNoCode)
{
    // Shifted symbols never sit at level 0 of a key of their own on the layouts the table
    // speaks of; F21 and the media keys have no name.
    for (std::uint32_t keysym : { 0u, unsigned(XK_F21), unsigned(XK_exclam), unsigned(XK_Hyper_L),
             unsigned(XK_Num_Lock), unsigned(XK_Print), 0x1008FF11u /* XF86AudioLowerVolume */ })
        EXPECT_EQ(virtual_key_for_keysym(keysym), 0) << "keysym 0x" << std::hex << keysym;
}

// Side-neutral modifier codes list the keysyms of both sides, left first, and MENU also lists
// ISO_Level3_Shift; NEUTRAL lists none.
TEST(KeysymCodes, SentCodesStandForTheirKeys)
{
    struct Case {
        std::uint8_t code;
        std::vector<std::uint32_t> keysyms;
    };
    const Case cases[] = {
        { vk::NEUTRAL, {} },
        { vk::SHIFT, { XK_Shift_L, XK_Shift_R } },
        { vk::CONTROL, { XK_Control_L, XK_Control_R } },
        { vk::MENU, { XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift } },
        { vk::LWIN, { XK_Super_L } },
        { vk::RWIN, { XK_Super_R } },
        { vk::V, { XK_v } },
        { 0xA4, { XK_Alt_L } },
        { 0x60, { XK_KP_0 } },
        { 0x0D, { XK_Return } },
    };
    for (const auto& c : cases) {
        auto keysyms = keysyms_for_virtual_key(c.code);
        // Compared as vectors, so the order of the keysyms matters as well as which ones are
        // present.
        EXPECT_EQ(std::vector<std::uint32_t>(keysyms.begin(), keysyms.end()), c.keysyms)
            << "code 0x" << std::hex << int(c.code);
    }
}

// For each of the 256 codes that has a name, its first keysym must map back to the same code,
// which keeps the two tables in step; codes without a name are skipped.
TEST(KeysymCodes, EveryNamedCodeHasAKeyAndComesBackFromIt)
{
    for (int code = 0; code < 256; ++code) {
        if (virtual_key_name(static_cast<std::uint8_t>(code)).empty())
            continue;
        auto keysyms = keysyms_for_virtual_key(static_cast<std::uint8_t>(code));
        ASSERT_FALSE(keysyms.empty()) << "code 0x" << std::hex << code;
        // Only the first keysym has to lead back, because one keysym can appear under several
        // codes, as Alt_L does under MENU and 0xA4.
        EXPECT_EQ(virtual_key_for_keysym(keysyms.front()), code) << "code 0x" << std::hex << code;
    }
}
