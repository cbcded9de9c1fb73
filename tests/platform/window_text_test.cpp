/*
 * Checks window_title_text, which caps a title at 255 UTF-16 units without splitting a surrogate
 * pair and replaces invalid bytes. It also checks valid_utf8, which replaces invalid bytes but
 * keeps text of any length.
 */
#include "platform/linux/window_text.h"

#include <gtest/gtest.h>

using namespace velmorin;

TEST(WindowText, TitlesAreValidTextOfAtMost255Utf16Units)
{
    const std::string ascii_255(255, 'a');
    const std::string devanagari = "\xE0\xA4\x95"; // one unit
    const std::string emoji = "\xF0\x9F\x98\x80"; // two units
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // With 254 ASCII units, one three-byte character fits as unit 255 but a second does not. An
    // emoji needs two units, so after 254 units it is dropped whole, while after 253 units it fits
    // exactly and the trailing z is cut.
    const Case cases[] = {
        { "short text unchanged", "Inbox - Mail", "Inbox - Mail" },
        { "exactly 255 units", ascii_255, ascii_255 },
        { "one unit too many", ascii_255 + "b", ascii_255 },
        { "multi-byte characters count one unit each", std::string(254, 'a') + devanagari + devanagari,
            std::string(254, 'a') + devanagari },
        { "a pair is not split", std::string(254, 'a') + emoji, std::string(254, 'a') },
        { "a pair that fits stays", std::string(253, 'a') + emoji + "z", std::string(253, 'a') + emoji },
        { "invalid bytes become the replacement character",
            "ab\xFF"
            "c",
            "ab\xEF\xBF\xBD"
            "c" },
        { "empty", "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_title_text(c.bytes), c.expected) << c.what;
}

TEST(WindowText, ProgramNamesAreMadeValidButNotCut)
{
    EXPECT_EQ(valid_utf8(std::string(300, 'x')), std::string(300, 'x'));
    EXPECT_EQ(valid_utf8("caf\xE9"), "caf\xEF\xBF\xBD");
}
