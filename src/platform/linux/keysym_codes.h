#pragma once

#include <cstdint>
#include <span>

namespace velmorin {

// X11 keysyms and the virtual-key codes the shortcut is written in.
//
// A key is known by its keysym at level 0 only (of the first layout group that names it): the
// Alt key carries Meta at a higher level, so looking further would make Alt alone read as Meta+Alt.

// The virtual-key code of a level-0 keysym; 0 when the key has no name in the key table.
std::uint8_t virtual_key_for_keysym(std::uint32_t keysym);

// The keysyms that stand for a virtual-key code when keys are sent, the usual one first. The
// side-neutral Shift, Control and Alt codes stand for both sides' keys. Empty for codes that
// have no key (the neutral code 0x07 among them).
std::span<const std::uint32_t> keysyms_for_virtual_key(std::uint8_t code);

} // namespace velmorin
