/*
 * Wraps ICU regular expressions: compile makes one shared compiled pattern, and every count or
 * replace builds its own matcher on it, so matching only reads the Regex. The UTF-8 functions
 * convert to UTF-16, call the UTF-16 ones and convert back.
 */
#include "modules/text/regex.h"

#include "modules/text/unicode_text.h"

#include <unicode/utypes.h>

namespace velmorin {

Result<Regex> Regex::compile(std::string_view pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // The shared_ptr owns the compiled pattern, so copies of the Regex share one.
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(from_utf8(pattern), 0, where, status));
    if (U_FAILURE(status) || !compiled)
        return Error{ "compile pattern \"" + std::string(pattern) + "\": " + u_errorName(status)
            + " at offset " + std::to_string(where.offset) };
    return Regex(std::move(compiled));
}

std::size_t Regex::count_matches_utf16(const icu::UnicodeString& text) const
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(text, status));
    // A matcher that cannot be built counts as no matches, not as an error.
    if (U_FAILURE(status))
        return 0;
    std::size_t count = 0;
    // A find error ends the count with the matches found so far.
    while (matcher->find(status) && U_SUCCESS(status))
        ++count;
    return count;
}

std::size_t Regex::count_matches(std::string_view text) const
{
    return count_matches_utf16(from_utf8(text));
}

icu::UnicodeString Regex::replace_all_utf16(
    const icu::UnicodeString& text, const icu::UnicodeString& replacement) const
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(text, status));
    if (U_FAILURE(status))
        return text;
    // Spliced by hand rather than with RegexMatcher::replaceAll, which would read "$1" and
    // "\" in the replacement as group references and escapes.
    icu::UnicodeString result;
    int32_t copied_up_to = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        int32_t start = matcher->start(status);
        int32_t end = matcher->end(status);
        if (U_FAILURE(status))
            break;
        // Copies the text between the previous match and this one, then the replacement; e.g.
        // "a-b" with "-" replaced by "+" copies "a" and "+", and the tail "b" after the loop.
        result.append(text, copied_up_to, start - copied_up_to);
        result.append(replacement);
        copied_up_to = end;
    }
    result.append(text, copied_up_to, text.length() - copied_up_to);
    return result;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const
{
    return to_utf8(replace_all_utf16(from_utf8(text), from_utf8(replacement)));
}

} // namespace velmorin
