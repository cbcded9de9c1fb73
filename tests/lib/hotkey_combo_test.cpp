#include "lib/hotkey_combo.h"
#include "platform/key_names.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

using namespace velmorin;

namespace {

using Tokens = std::vector<std::string>;
using Codes = std::vector<std::uint8_t>;

constexpr std::uint8_t SPACE = 0x20, KEY1 = 0x31, A = 0x41, B = 0x42, C = 0x43, LWIN = 0x5B, RWIN = 0x5C,
                       ESCAPE = 0x1B, NUMPAD0 = 0x60, F9 = 0x78, LSHIFT = 0xA0, RSHIFT = 0xA1,
                       LCONTROL = 0xA2, RCONTROL = 0xA3, LALT = 0xA4, RALT = 0xA5;

std::vector<HeldKey> held(Codes codes)
{
    std::sort(codes.begin(), codes.end());
    std::vector<HeldKey> keys;
    for (auto code : codes)
        keys.push_back({ code, virtual_key_name(code) });
    return keys;
}

TEST(HotkeyCombo, SplitsUpperCasesAndTrimsEachPieceKeepingEmptyOnes)
{
    const struct {
        const char* setting;
        Tokens tokens;
    } cases[] = {
        { "Meta+Alt", { "META", "ALT" } },
        { "ctrl + shift + space", { "CTRL", "SHIFT", "SPACE" } },
        // No-break space, ideographic space and a tab are white space too.
        { "\u00a0ctrl\u3000+\tf9 ", { "CTRL", "F9" } },
        { "Ctrl++A", { "CTRL", "", "A" } },
        { "Ctrl+", { "CTRL", "" } },
        { "", { "" } },
        // Unicode upper-casing, not ASCII only.
        { "stra\u00dfe+\u00e9", { "STRASSE", "\u00c9" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotkeyCombo::parse(c.setting).tokens(), c.tokens) << c.setting;
}

TEST(HotkeyCombo, UpperCasesTheSameWhateverTheUserLocale)
{
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr"), status);
    const Tokens tokens = HotkeyCombo::parse("shift+i").tokens();
    icu::Locale::setDefault(previous, status);
    EXPECT_EQ(tokens, (Tokens{ "SHIFT", "I" }));
}

TEST(HotkeyCombo, MatchesTokensByTheirRules)
{
    const struct {
        const char* setting;
        Codes keys;
        ComboMatch expected;
    } cases[] = {
        { "Meta+Alt", { LWIN, LALT }, ComboMatch::Held },
        { "Meta+Alt", { RWIN, RALT }, ComboMatch::Held },
        { "win+alt", { RWIN, LALT }, ComboMatch::Held },
        { "Meta+Alt", { LWIN }, ComboMatch::NotHeld },
        { "Meta+Alt", { LALT, LSHIFT }, ComboMatch::NotHeld },
        { "ctrl + shift + space", { LCONTROL, RSHIFT, SPACE }, ComboMatch::Held },
        { "control+shift+space", { RCONTROL, LSHIFT, SPACE }, ComboMatch::Held },
        { "f9", { F9 }, ComboMatch::Held },
        { "Numpad0", { NUMPAD0 }, ComboMatch::Held },
        { "key1", { KEY1 }, ComboMatch::Held },
        // Names are exact: no digit, abbreviation or other platform's word stands for a key.
        { "1", { KEY1 }, ComboMatch::NotHeld },
        { "ESC", { ESCAPE }, ComboMatch::NotHeld },
        { "CMD", { LWIN }, ComboMatch::NotHeld },
        { "COMMAND", { LWIN }, ComboMatch::NotHeld },
        { "SUPER", { LWIN }, ComboMatch::NotHeld },
        { "OPTION", { LALT }, ComboMatch::NotHeld },
        // A side-specific name holds only with that side's key.
        { "LAlt+A", { LALT, A }, ComboMatch::Held },
        { "LAlt+A", { RALT, A }, ComboMatch::NotHeld },
        // One key may hold two tokens.
        { "Alt+LAlt", { LALT }, ComboMatch::Held },
        // An empty piece is never held.
        { "Ctrl++A", { LCONTROL, A }, ComboMatch::NotHeld },
        { "Ctrl+", { LCONTROL }, ComboMatch::NotHeld },
        { "", { A }, ComboMatch::NotHeld },
        // Two tokens allow one further key, not two.
        { "Meta+Alt", { LWIN, LALT, A }, ComboMatch::Held },
        { "Meta+Alt", { LWIN, LALT, A, B }, ComboMatch::Crowded },
        { "Meta+Alt", { LWIN, RWIN, LALT, RALT }, ComboMatch::Crowded },
        { "f9", { F9, A, B }, ComboMatch::Crowded },
        // Extra keys without the combination are just not a press.
        { "Meta+Alt", { A, B, C, LSHIFT }, ComboMatch::NotHeld },
    };
    for (const auto& c : cases) {
        const auto combo = HotkeyCombo::parse(c.setting);
        const auto keys = held(c.keys);
        EXPECT_EQ(combo.match(keys), c.expected) << c.setting << " with " << c.keys.size() << " keys";
        // The second scan of a release ignores extra keys.
        EXPECT_EQ(combo.held_by(keys), c.expected != ComboMatch::NotHeld) << c.setting;
    }
}

} // namespace
