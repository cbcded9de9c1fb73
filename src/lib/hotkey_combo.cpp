/*
 * Turns the hotkey setting into upper-cased tokens and checks them against the keys held in one
 * keyboard scan: `key_holds_token` matches one token to one key name, `held_by` needs each token
 * held by some key, and `match` also limits how many keys are down.
 */
#include "lib/hotkey_combo.h"

#include "modules/text/unicode_text.h"

#include <algorithm>
#include <unicode/locid.h>

namespace velmorin {

namespace {

// Only a to z change; every other byte passes through as it is.
std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return upper;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

} // namespace

HotkeyCombo HotkeyCombo::parse(std::string_view setting)
{
    // The root locale, so that a Turkish desktop still turns "i" into "I".
    icu::UnicodeString upper = from_utf8(setting);
    upper.toUpper(icu::Locale::getRoot());

    std::vector<std::string> tokens;
    int32_t start = 0;
    while (true) {
        // Example: "ctrl + shift+" gives CTRL, SHIFT and an empty last token; with no "+" left,
        // indexOf returns -1 and the piece runs to the end, so even an empty setting yields one
        // token.
        int32_t plus = upper.indexOf(u'+', start);
        int32_t end = plus < 0 ? upper.length() : plus;
        tokens.push_back(to_utf8(trim_white_space(icu::UnicodeString(upper, start, end - start))));
        if (plus < 0)
            break;
        start = plus + 1;
    }
    return HotkeyCombo(std::move(tokens));
}

bool key_holds_token(std::string_view token, std::string_view key_name)
{
    // Key names are ASCII.
    const std::string name = ascii_upper(key_name);
    if (token == "ALT")
        return contains(name, "ALT");
    if (token == "CTRL" || token == "CONTROL")
        return contains(name, "CONTROL");
    if (token == "SHIFT")
        return contains(name, "SHIFT");
    if (token == "META" || token == "WIN")
        return contains(name, "META");
    return name == token;
}

bool HotkeyCombo::held_by(std::span<const HeldKey> scan) const
{
    return std::all_of(m_tokens.begin(), m_tokens.end(), [&](const std::string& token) {
        return std::any_of(
            scan.begin(), scan.end(), [&](const HeldKey& key) { return key_holds_token(token, key.name); });
    });
}

ComboMatch HotkeyCombo::match(std::span<const HeldKey> scan) const
{
    // Example: CTRL+SPACE with both held is Held when three keys are down, and Crowded when four
    // are.
    if (!held_by(scan))
        return ComboMatch::NotHeld;
    // One further key is allowed, so that a stray key does not spoil the press.
    return scan.size() > m_tokens.size() + 1 ? ComboMatch::Crowded : ComboMatch::Held;
}

} // namespace velmorin
