#pragma once

#include <cstdint>
#include <span>

namespace velmorin {

// One synthetic key event, by virtual-key code.
struct KeyInput {
    std::uint8_t code = 0;
    bool key_up = false;
    // The extended-key flag some codes carry (the Windows keys); layers that have no such
    // notion ignore it.
    bool extended = false;

    bool operator==(const KeyInput&) const = default;
};

// Sends key events to whatever window has the keyboard focus, as if typed.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;

    // Sends the events in order, as one batch. Codes the layer cannot map are skipped (the
    // neutral code 0x07 in particular may do nothing). Failures are dropped.
    virtual void send(std::span<const KeyInput> events) = 0;
};

} // namespace velmorin
