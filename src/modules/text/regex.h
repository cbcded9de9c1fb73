#pragma once

#include "common/result.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace velmorin {

// A word boundary in the plain sense: a word character (\w) on exactly one side. ICU's own
// "\b" differs: it never holds just before a combining mark or a format character and looks
// past them for the character before, so "um" followed by a zero-width space has no boundary
// after it there, while a text that opens with a vowel sign has one before the next letter.
inline constexpr std::string_view WORD_BOUNDARY = R"((?:(?<=\w)(?!\w)|(?<!\w)(?=\w)))";

// A compiled regular expression (ICU). Unicode-aware by default: \w takes letters, combining
// marks (so Devanagari vowel signs), digits and connector punctuation as word characters (for
// boundaries use WORD_BOUNDARY rather than "\b"), and "(?i)" folds case the Unicode way
// (literal runs fold fully, so "ss" also matches "ß"). Matching is leftmost-first, as in any
// backtracking engine. Compile once and keep it: copies share the compiled pattern, and
// matching is const and safe from several threads at once.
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
