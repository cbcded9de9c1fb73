/*
 * Small ICU helpers for UTF-16 text: UTF-8 conversion, character classes, and trimming, splitting
 * and joining at White_Space. Every walk steps by code point with moveIndex32, so a surrogate pair
 * is never cut in two.
 */
#include "modules/text/unicode_text.h"

namespace velmorin {

icu::UnicodeString from_utf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_alphanumeric(UChar32 c)
{
    // Alphabetic also covers marks such as Devanagari vowel signs; the number categories add
    // digits, letter numbers such as Roman numerals, and others such as fractions.
    if (u_isUAlphabetic(c))
        return true;
    switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

InnerSpan inner_span(const icu::UnicodeString& text, bool (*strip)(UChar32))
{
    InnerSpan span{ 0, text.length() };
    // start stops at end, so when strip holds for the whole text, start == end == length.
    while (span.start < span.end && strip(text.char32At(span.start)))
        span.start = text.moveIndex32(span.start, 1);
    while (span.end > span.start) {
        // One code point back from end, stepping over a whole surrogate pair.
        int32_t before = text.moveIndex32(span.end, -1);
        if (!strip(text.char32At(before)))
            break;
        span.end = before;
    }
    return span;
}

icu::UnicodeString trim_white_space(const icu::UnicodeString& text)
{
    InnerSpan span = inner_span(text, is_white_space);
    return icu::UnicodeString(text, span.start, span.end - span.start);
}

std::vector<icu::UnicodeString> split_at_white_space(const icu::UnicodeString& text)
{
    std::vector<icu::UnicodeString> words;
    // -1 outside a word. White space closes the open word, and a word still open at the end is
    // added after the loop; e.g. " a  bc" gives "a" and "bc".
    int32_t word_start = -1;
    int32_t i = 0;
    while (i < text.length()) {
        UChar32 c = text.char32At(i);
        int32_t next = text.moveIndex32(i, 1);
        if (is_white_space(c)) {
            if (word_start >= 0)
                words.emplace_back(text, word_start, i - word_start);
            word_start = -1;
        } else if (word_start < 0) {
            word_start = i;
        }
        i = next;
    }
    if (word_start >= 0)
        words.emplace_back(text, word_start, text.length() - word_start);
    return words;
}

icu::UnicodeString join_with_spaces(const std::vector<icu::UnicodeString>& words)
{
    icu::UnicodeString joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            joined.append(u' ');
        joined.append(words[i]);
    }
    return joined;
}

} // namespace velmorin
