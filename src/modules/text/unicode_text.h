#pragma once

#include <string>
#include <string_view>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <vector>

namespace velmorin {

// UTF-8 in and out of ICU's UTF-16 strings; malformed UTF-8 becomes U+FFFD.
icu::UnicodeString from_utf8(std::string_view text);
std::string to_utf8(const icu::UnicodeString& text);

// The Unicode White_Space property.
inline bool is_white_space(UChar32 c)
{
    return u_isUWhiteSpace(c);
}

// Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(UChar32 c);

// Where `text` starts and ends once the leading and trailing characters for which `strip`
// holds are left out; start == end when it holds for every character.
struct InnerSpan {
    int32_t start = 0;
    int32_t end = 0;
};
InnerSpan inner_span(const icu::UnicodeString& text, bool (*strip)(UChar32));

// Without leading and trailing White_Space characters.
icu::UnicodeString trim_white_space(const icu::UnicodeString& text);

// The pieces between runs of White_Space; no empty pieces.
std::vector<icu::UnicodeString> split_at_white_space(const icu::UnicodeString& text);

// The pieces joined with single spaces (U+0020).
icu::UnicodeString join_with_spaces(const std::vector<icu::UnicodeString>& words);

} // namespace velmorin
