/*
 * Tidies the engine's text in a fixed order. Compiled rules remove noise tags, fix how the
 * product's name was written and remove fillers. Consecutive repeated words are then dropped, the
 * first letter is capitalised and a full stop is appended. Every match or change adds one to the
 * fix count, and the rule table is compiled once and shared by all calls.
 */
#include "modules/whisper/transcript_cleanup.h"

#include "modules/text/regex.h"
#include "modules/text/unicode_text.h"

#include <array>
#include <unicode/locid.h>
#include <vector>

namespace velmorin {

namespace {

// Each tag appears in square and in round brackets; "(?i)" is added when compiling, so case does
// not matter.
constexpr std::array<std::string_view, 8> NOISE_TAGS = {
    R"(\[BLANK_AUDIO\])",
    R"(\[MUSIC\])",
    R"(\[LAUGHTER\])",
    R"(\[SILENCE\])",
    R"(\(BLANK_AUDIO\))",
    R"(\(MUSIC\))",
    R"(\(LAUGHTER\))",
    R"(\(SILENCE\))",
};

// No word boundaries on purpose: the engine also glues the name into longer words.
constexpr std::string_view PRODUCT_NAME_PATTERN = "(?i)vel morin";
// A match such as "Vel Morin" becomes "Velmorin"; a name already written as one word does not
// match and is not counted.
constexpr std::string_view PRODUCT_NAME = "Velmorin";

// The closing \b keeps trailing dots and commas only when a word follows at once.
constexpr std::array<std::string_view, 8> FILLER_WORDS = {
    "um[.,]*",
    "uh[.,]*",
    "ah[.,]*",
    "er[.,]*",
    "hm[.,]*",
    "मतलब[.,]*",
    "तो[.,]*",
    "हम्म[.,]*",
};

struct Removal {
    Regex pattern;
    icu::UnicodeString replacement;
};

// Compiled once for the whole run; a pattern that does not compile is left out.
const std::vector<Removal>& removals()
{
    static const std::vector<Removal> table = [] {
        std::vector<Removal> rules;
        auto add = [&rules](const std::string& pattern, std::string_view replacement) {
            if (auto compiled = Regex::compile(pattern))
                rules.push_back({ std::move(*compiled), from_utf8(replacement) });
        };
        // Rules run in table order: tags, then the name, then fillers.
        for (std::string_view tag : NOISE_TAGS)
            add("(?i)" + std::string(tag), "");
        add(std::string(PRODUCT_NAME_PATTERN), PRODUCT_NAME);
        for (std::string_view filler : FILLER_WORDS)
            add("(?i)" + std::string(WORD_BOUNDARY) + std::string(filler) + std::string(WORD_BOUNDARY), "");
        return rules;
    }();
    return table;
}

// The word without surrounding punctuation, lower-cased with full mappings (a closing
// capital sigma becomes the final sigma), so "Hello," and "hello!" compare equal.
icu::UnicodeString repeat_key(const icu::UnicodeString& word)
{
    // Non-alphanumerics are cut from both ends: "(hello)" gives "hello", while "--" gives an empty
    // key that never counts as a repeat.
    InnerSpan span = inner_span(word, [](UChar32 c) { return !is_alphanumeric(c); });
    icu::UnicodeString key(word, span.start, span.end - span.start);
    key.toLower(icu::Locale::getRoot());
    return key;
}

icu::UnicodeString drop_repeated_words(const icu::UnicodeString& text, std::uint64_t& fixes)
{
    std::vector<icu::UnicodeString> kept;
    icu::UnicodeString last_key;
    for (auto& word : split_at_white_space(text)) {
        icu::UnicodeString key = repeat_key(word);
        // The key is compared only with the last kept word, so "go go go" keeps one "go" and adds
        // two fixes; the first occurrence keeps its punctuation and later copies are dropped with
        // theirs.
        if (!kept.empty() && !key.isEmpty() && key == last_key) {
            ++fixes;
            continue;
        }
        kept.push_back(std::move(word));
        last_key = std::move(key);
    }
    return join_with_spaces(kept);
}

bool starts_lower_case(UChar32 c)
{
    // ASCII takes the quick path; everything else asks ICU's Lowercase property.
    if (c <= 0x7F)
        return c >= 'a' && c <= 'z';
    return u_hasBinaryProperty(c, UCHAR_LOWERCASE);
}

} // namespace

CleanedTranscript clean_transcript(std::string_view input)
{
    icu::UnicodeString text = trim_white_space(from_utf8(input));
    // Blank input gives empty text and zero fixes.
    if (text.isEmpty())
        return {};

    std::uint64_t fixes = 0;
    for (const auto& removal : removals()) {
        // Each match counts as one fix; a rule with no match skips the replace.
        std::size_t found = removal.pattern.count_matches_utf16(text);
        if (found == 0)
            continue;
        fixes += found;
        text = removal.pattern.replace_all_utf16(text, removal.replacement);
    }

    // Removals can leave doubled or edge spaces; splitting at white space and rejoining leaves
    // single spaces.
    text = drop_repeated_words(text, fixes);
    // Input made only of removed parts, such as "[BLANK_AUDIO]", ends here with no full stop and
    // one fix.
    if (text.isEmpty())
        return { "", fixes };

    UChar32 first = text.char32At(0);
    if (starts_lower_case(first)) {
        icu::UnicodeString capital(first);
        capital.toUpper(icu::Locale::getRoot());
        // The whole code point is replaced, and the upper case may be longer: "ß" becomes "SS".
        text.replace(0, U16_LENGTH(first), capital);
        ++fixes;
    }
    // Only the last UTF-16 unit is checked, so text ending in a closing quote or any other mark
    // gets a "." after it.
    UChar last = text.charAt(text.length() - 1);
    if (last != u'.' && last != u'!' && last != u'?') {
        text.append(u'.');
        ++fixes;
    }
    return { to_utf8(text), fixes };
}

} // namespace velmorin
