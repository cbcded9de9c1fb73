/*
 * Tests the app classifier, the style router built on it and the Unicode text helpers they use.
 * app_category sorts an app name and window title into Email, Work, Personal or Other.
 * SmartStyleRouter takes the dictated text with that category, name and title, returns a style key
 * and prints a one-line reason to standard output.
 */
#include "modules/llm/app_category.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

// Space-separated copies of "word", so count_words sees exactly count words.
std::string words(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " word" : "word");
    return text;
}

} // namespace

TEST(AppCategory, NamesAndTitlesSortIntoKinds)
{
    struct Case {
        const char* name;
        const char* title;
        AppCategory expected;
    };
    // Personal apps are recognised from the window title as well as the name, as the two Discord
    // cases show.
    const Case cases[] = {
        { "Microsoft Outlook", "", AppCategory::Email }, { "firefox", "Inbox - Gmail", AppCategory::Email },
        { "Mailbird", "", AppCategory::Email },
        { "firefox", "Slack | general", AppCategory::Other }, // work is recognised by name only
        { "firefox", "Slack | Discord link", AppCategory::Personal },
        { "Microsoft Teams", "", AppCategory::Work }, { "WhatsApp", "", AppCategory::Personal },
        { "chromium", "#general | Discord", AppCategory::Personal }, { "Unknown", "", AppCategory::Other },
        { "SLACK", "Email settings", AppCategory::Email }, // email is tested first
    };
    for (const auto& c : cases)
        EXPECT_EQ(app_category(c.name, c.title), c.expected) << c.name << " / " << c.title;
}

TEST(SmartStyleRouter, FirstMatchingRuleWins)
{
    struct Case {
        std::string text;
        AppCategory category;
        const char* name;
        const char* title;
        const char* style;
    };
    // Cases follow rule order. A list request beats the email rules, and technical wording or a
    // code editor's name or title beats any category. Within Personal, feeling words come before
    // the word-count split, where 11 words give casual and 10 give chill. Work checks a greeting
    // before decision words. In Email, 24 words give quick_note while both 25 and 2 give
    // full_email, so only a middle band of counts is a quick note.
    const Case cases[] = {
        { "please make a list of groceries, thanks", AppCategory::Email, "Outlook", "", "bullets" },
        { "the function returns early", AppCategory::Personal, "WhatsApp", "", "technical" },
        { "ship it", AppCategory::Other, "Visual Studio Code", "", "technical" },
        { "ship it", AppCategory::Other, "editor", "main.py - project", "technical" },
        { "Thanks a lot", AppCategory::Personal, "WhatsApp", "", "expressive" },
        { "Unhappy with it", AppCategory::Personal, "WhatsApp", "", "expressive" },
        { words(11), AppCategory::Personal, "WhatsApp", "", "casual" },
        { words(10), AppCategory::Personal, "WhatsApp", "", "chill" },
        { "hey team the decision is made", AppCategory::Work, "Slack", "", "friendly" },
        { "the decision is made", AppCategory::Work, "Slack", "", "executive" },
        { "see the report", AppCategory::Work, "Slack", "", "professional" },
        { words(25), AppCategory::Email, "Outlook", "", "full_email" },
        { words(24), AppCategory::Email, "Outlook", "", "quick_note" },
        { "hi there", AppCategory::Email, "Outlook", "", "full_email" },
        { "notes for later", AppCategory::Other, "Unknown", "", "structured" },
        { "", AppCategory::Personal, "", "", "chill" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SmartStyleRouter(c.text, c.category, c.name, c.title), c.style) << c.text;
}

TEST(SmartStyleRouter, PrintsItsReasonWithTheWordCount)
{
    ::testing::internal::CaptureStdout();
    // The reason lines are compared exactly, including the word count that email reasons carry.
    SmartStyleRouter(words(24), AppCategory::Email, "Outlook", "");
    SmartStyleRouter("hi there", AppCategory::Email, "Outlook", "");
    SmartStyleRouter("x", AppCategory::Other, "", "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
        "[SmartStyleRouter] Quick email reply (24 words) -> Forwarding to 'quick_note'\n"
        "[SmartStyleRouter] Structured email message (2 words) -> Forwarding to 'full_email'\n"
        "[SmartStyleRouter] General notes/document context -> Forwarding to 'structured'\n");
}

TEST(TextMeasures, LowerCaseAndWordCountAreUnicodeAware)
{
    // Lower-casing covers Greek capitals, not only ASCII.
    EXPECT_EQ(unicode_lower("ΟΔΟΣ GMAIL"), "οδος gmail");
    // No-break and em spaces separate words like ASCII white space, and leading or trailing spaces
    // add no empty words.
    EXPECT_EQ(count_words("  one\u00a0two\u2003three\n"), 3u);
    EXPECT_EQ(count_words(""), 0u);
    // Devanagari words separated by spaces count the same way.
    EXPECT_EQ(count_words("तो मैं आया"), 3u);
}
