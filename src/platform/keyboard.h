#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmorin {

// One key held at the moment of a scan.
struct HeldKey {
    std::uint8_t code = 0; // virtual-key code
    std::string_view name; // its name from virtual_key_name, never empty

    bool operator==(const HeldKey&) const = default;
};

// Reads which keys are held right now, whatever window has the focus.
class KeyboardPoller {
public:
    virtual ~KeyboardPoller() = default;

    // The named keys held at this moment, in ascending code order. Keys without a name are
    // left out. Empty when the keyboard cannot be read. Called from one thread only.
    virtual std::vector<HeldKey> pressed_keys() = 0;
};

} // namespace velmorin
