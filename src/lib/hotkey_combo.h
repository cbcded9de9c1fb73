#pragma once

// The `hotkey` setting as the shortcut watcher reads it: pieces joined by "+", each naming a
// key or a family of keys ("ALT" is either Alt key).

#include "platform/keyboard.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

enum class ComboMatch {
    Held,
    // Every token is held, but more than one key beyond the combination is down.
    Crowded,
    NotHeld,
};

class HotkeyCombo {
public:
    // Upper-cases the whole setting, splits it at every "+" and trims white space from each
    // piece. Empty pieces stay: a combination with one can never be held.
    static HotkeyCombo parse(std::string_view setting);

    const std::vector<std::string>& tokens() const { return m_tokens; }

    // Whether every token is held by some key of `scan`; one key may hold several tokens.
    bool held_by(std::span<const HeldKey> scan) const;
    // As `held_by`, and also whether more keys than the tokens plus one are down.
    ComboMatch match(std::span<const HeldKey> scan) const;

private:
    explicit HotkeyCombo(std::vector<std::string> tokens)
        : m_tokens(std::move(tokens))
    {
    }

    std::vector<std::string> m_tokens;
};

// Whether a key of this name holds the (upper-cased) token: "ALT", "CTRL"/"CONTROL", "SHIFT"
// and "META"/"WIN" stand for either key of their kind; any other token names one key exactly.
bool key_holds_token(std::string_view token, std::string_view key_name);

} // namespace velmorin
