#pragma once

#include <cstdint>
#include <string_view>

namespace velmorin {

// The keys the shortcut can name, by virtual-key code (the codes a keyboard layer reports,
// whatever its window system). Codes outside the table have no name and are never reported:
// mouse buttons, the side-neutral Shift/Control/Alt codes and every unassigned code.
//
// Empty when the code has no name.
std::string_view virtual_key_name(std::uint8_t code);

// Virtual-key codes the program sends or reads by meaning.
namespace vk {
inline constexpr std::uint8_t NEUTRAL = 0x07; // assigned to no key
inline constexpr std::uint8_t SHIFT = 0x10;
inline constexpr std::uint8_t CONTROL = 0x11;
inline constexpr std::uint8_t MENU = 0x12; // Alt
inline constexpr std::uint8_t LWIN = 0x5B;
inline constexpr std::uint8_t RWIN = 0x5C;
inline constexpr std::uint8_t V = 0x56;
} // namespace vk

} // namespace velmorin
