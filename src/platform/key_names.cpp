/*
 * Maps a virtual-key code to its display name through a 256-entry table built at compile time from
 * a sparse list of code and name pairs. The lambda starts from an array of empty views and writes
 * each pair's name at its code, so lookup is a single index. Every uint8_t value is a valid index,
 * and any code missing from the list yields an empty view.
 */
#include "platform/key_names.h"

#include <array>

namespace velmorin {

namespace {

// One row of the sparse list: the code is the index the name lands on in KEY_NAMES.
struct NamedKey {
    std::uint8_t code;
    std::string_view name;
};

// The rows need no particular order because each is written to its own slot; if a code appeared
// twice, the later row would win, since the fill loop overwrites.
constexpr NamedKey NAMED_KEYS[] = {
    { 0x08, "Backspace" },
    { 0x09, "Tab" },
    { 0x0D, "Enter" },
    { 0x14, "CapsLock" },
    { 0x1B, "Escape" },
    { 0x20, "Space" },
    { 0x21, "PageUp" },
    { 0x22, "PageDown" },
    { 0x23, "End" },
    { 0x24, "Home" },
    { 0x25, "Left" },
    { 0x26, "Up" },
    { 0x27, "Right" },
    { 0x28, "Down" },
    { 0x2D, "Insert" },
    { 0x2E, "Delete" },
    { 0x30, "Key0" },
    { 0x31, "Key1" },
    { 0x32, "Key2" },
    { 0x33, "Key3" },
    { 0x34, "Key4" },
    { 0x35, "Key5" },
    { 0x36, "Key6" },
    { 0x37, "Key7" },
    { 0x38, "Key8" },
    { 0x39, "Key9" },
    { 0x41, "A" },
    { 0x42, "B" },
    { 0x43, "C" },
    { 0x44, "D" },
    { 0x45, "E" },
    { 0x46, "F" },
    { 0x47, "G" },
    { 0x48, "H" },
    { 0x49, "I" },
    { 0x4A, "J" },
    { 0x4B, "K" },
    { 0x4C, "L" },
    { 0x4D, "M" },
    { 0x4E, "N" },
    { 0x4F, "O" },
    { 0x50, "P" },
    { 0x51, "Q" },
    { 0x52, "R" },
    { 0x53, "S" },
    { 0x54, "T" },
    { 0x55, "U" },
    { 0x56, "V" },
    { 0x57, "W" },
    { 0x58, "X" },
    { 0x59, "Y" },
    { 0x5A, "Z" },
    { 0x5B, "LMeta" },
    { 0x5C, "RMeta" },
    { 0x60, "Numpad0" },
    { 0x61, "Numpad1" },
    { 0x62, "Numpad2" },
    { 0x63, "Numpad3" },
    { 0x64, "Numpad4" },
    { 0x65, "Numpad5" },
    { 0x66, "Numpad6" },
    { 0x67, "Numpad7" },
    { 0x68, "Numpad8" },
    { 0x69, "Numpad9" },
    { 0x6A, "NumpadMultiply" },
    { 0x6B, "NumpadAdd" },
    { 0x6D, "NumpadSubtract" },
    { 0x6E, "NumpadDecimal" },
    { 0x6F, "NumpadDivide" },
    { 0x70, "F1" },
    { 0x71, "F2" },
    { 0x72, "F3" },
    { 0x73, "F4" },
    { 0x74, "F5" },
    { 0x75, "F6" },
    { 0x76, "F7" },
    { 0x77, "F8" },
    { 0x78, "F9" },
    { 0x79, "F10" },
    { 0x7A, "F11" },
    { 0x7B, "F12" },
    { 0x7C, "F13" },
    { 0x7D, "F14" },
    { 0x7E, "F15" },
    { 0x7F, "F16" },
    { 0x80, "F17" },
    { 0x81, "F18" },
    { 0x82, "F19" },
    { 0x83, "F20" },
    { 0x92, "NumpadEquals" },
    { 0xA0, "LShift" },
    { 0xA1, "RShift" },
    { 0xA2, "LControl" },
    { 0xA3, "RControl" },
    { 0xA4, "LAlt" },
    { 0xA5, "RAlt" },
    { 0xBA, "Semicolon" },
    { 0xBB, "Equal" },
    { 0xBC, "Comma" },
    { 0xBD, "Minus" },
    { 0xBE, "Dot" },
    { 0xBF, "Slash" },
    { 0xC0, "Grave" },
    { 0xDB, "LeftBracket" },
    { 0xDC, "BackSlash" },
    { 0xDD, "RightBracket" },
    { 0xDE, "Apostrophe" },
};

// Index: virtual-key code.
constexpr std::array<std::string_view, 256> KEY_NAMES = [] {
    // Value-initialised, so every slot starts as an empty string_view and stays empty unless a row
    // names it.
    std::array<std::string_view, 256> names{};
    for (const auto& key : NAMED_KEYS)
        names[key.code] = key.name;
    return names;
}();

} // namespace

// A uint8_t never exceeds 255, so the index stays inside the 256 slots. For example, 0xA0 returns
// "LShift", while the side-neutral 0x10 has no row and returns an empty view.
std::string_view virtual_key_name(std::uint8_t code)
{
    return KEY_NAMES[code];
}

} // namespace velmorin
