#include "modules/text/regex.h"
#include "modules/text/unicode_text.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace velmorin;

namespace {

Regex compiled(std::string_view pattern)
{
    auto regex = Regex::compile(pattern);
    EXPECT_TRUE(regex.has_value()) << (regex ? "" : regex.error().message);
    return *regex;
}

} // namespace

TEST(Regex, CountsAndReplacesNonOverlappingMatches)
{
    struct Case {
        std::string_view pattern;
        std::string_view text;
        std::size_t count;
        std::string_view replaced; // with "<>"
    };
    const Case cases[] = {
        { "aa", "aaaaa", 2, "<><>a" },
        { "(?i)vel morin", "VEL MORIN and Vel Morinx", 2, "<> and <>x" },
        // Devanagari vowel signs are word characters: "तो" inside "तोता" has no boundary after it.
        { "\\bतो\\b", "तो मैं आया, तोता", 1, "<> मैं आया, तोता" },
        { "\\bतो\\b", "क्या तो।", 1, "क्या <>।" },
        // Leftmost-first: the earlier alternative wins where both match.
        { "a|ab", "ab", 1, "<>b" },
        { "\\bum[.,]*\\b", "um,so um, so", 2, "<>so <>, so" },
        // Simple case folding: the Kelvin sign folds to k.
        { "(?i)blank", "BLAN\u212A", 1, "<>" },
        { "x", "", 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + std::string(c.text));
        Regex regex = compiled(c.pattern);
        EXPECT_EQ(regex.count_matches(c.text), c.count);
        EXPECT_EQ(regex.replace_all(c.text, "<>"), c.replaced);
    }
}

TEST(Regex, WordBoundaryHoldsWhereAWordCharacterIsOnOneSideOnly)
{
    const std::string b(WORD_BOUNDARY);
    struct Case {
        std::string pattern;
        std::string_view text;
        std::size_t count;
    };
    const Case cases[] = {
        { b + "um[.,]*" + b, "um,so um, so", 2 },
        { b + "hm" + b, "hmm hm", 1 },
        { b + "तो" + b, "तो मैं आया, तोता", 1 },
        // A zero-width space or soft hyphen is no word character: the word ends before it.
        { b + "um" + b, "um\u200Bso", 1 },
        { b + "um" + b, "um\u00ADso", 1 },
        // A vowel sign is a word character, even with nothing before it.
        { b + "तो" + b, "\u0947तो", 0 },
        // Zero-width joiners are word characters too.
        { b + "um" + b, "\u200Dum", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + std::string(c.text));
        EXPECT_EQ(compiled(c.pattern).count_matches(c.text), c.count);
    }
}

TEST(Regex, ReplacementIsTakenLiterally)
{
    Regex regex = compiled("(b)");
    EXPECT_EQ(regex.replace_all("abc", "$1\\$"), "a$1\\$c");
}

TEST(Regex, RejectsABadPatternWithTheReason)
{
    auto regex = Regex::compile("(unclosed");
    ASSERT_FALSE(regex.has_value());
    EXPECT_NE(regex.error().message.find("(unclosed"), std::string::npos);
}

TEST(Regex, OneCompiledPatternServesSeveralThreads)
{
    Regex regex = compiled("\\bhm\\b");
    std::vector<std::thread> threads;
    std::vector<std::size_t> counts(4);
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                counts[t] += regex.count_matches("hm hmm hm");
        });
    for (auto& thread : threads)
        thread.join();
    for (auto count : counts)
        EXPECT_EQ(count, 400u);
}

TEST(UnicodeText, SplitsAndTrimsAtUnicodeWhiteSpace)
{
    // U+00A0 no-break space, U+2003 em space, U+3000 ideographic space.
    icu::UnicodeString text = from_utf8("\u3000 a\u00A0\u00A0b\tक\u2003 ");
    EXPECT_EQ(to_utf8(trim_white_space(text)), "a\u00A0\u00A0b\tक");
    auto words = split_at_white_space(text);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(to_utf8(join_with_spaces(words)), "a b क");
    EXPECT_TRUE(split_at_white_space(from_utf8(" \n ")).empty());
}
