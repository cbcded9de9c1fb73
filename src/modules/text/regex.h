#pragma once

#include "common/result.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace velmorin {

// A compiled regular expression (ICU). Unicode-aware by default: \w and \b treat letters,
// combining marks (so Devanagari vowel signs), digits and connector punctuation as word
// characters, and "(?i)" folds case the Unicode way (literal runs fold fully, so "ss" also
// matches "ß"). Matching is leftmost-first, as in any backtracking engine. Compile once and
// keep it: copies share the compiled pattern, and matching is const and safe from several
// threads at once.
class Regex {
public:
    // The pattern is UTF-8; a pattern ICU rejects gives an error naming the reason and offset.
    static Result<Regex> compile(std::string_view pattern);

    // Non-overlapping matches, searching on after the end of each one.
    std::size_t count_matches(std::string_view text) const;

    // Every non-overlapping match replaced by `replacement`, taken literally ("$" and "\"
    // have no meaning in it).
    std::string replace_all(std::string_view text, std::string_view replacement) const;

    // The same on ICU strings, for callers that keep their text in UTF-16 between steps.
    std::size_t count_matches_utf16(const icu::UnicodeString& text) const;
    icu::UnicodeString replace_all_utf16(
        const icu::UnicodeString& text, const icu::UnicodeString& replacement) const;

private:
    explicit Regex(std::shared_ptr<const icu::RegexPattern> pattern)
        : m_pattern(std::move(pattern))
    {
    }

    std::shared_ptr<const icu::RegexPattern> m_pattern;
};

} // namespace velmorin
