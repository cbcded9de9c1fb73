/*
 * Sorts the application in front into a category and picks a writing-style key for dictated text.
 * Both lower-case the app name, window title and text with ICU's full Unicode mapping, then look
 * for substrings from fixed keyword tables, and the first table that matches decides.
 * SmartStyleRouter takes a category but first checks for explicit list requests and developer
 * contexts, which override it. Each routing decision is printed to standard output with its
 * reason.
 */
#include "modules/llm/app_category.h"

#include "modules/text/unicode_text.h"

#include <array>
#include <iostream>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmorin {

namespace {

// Matching is a plain substring search, so short entries also match inside longer words: "mail"
// matches any app name or title that contains it.
constexpr std::array EMAIL_APP_NAMES{ "outlook", "thunderbird", "mail", "superhuman", "gmail", "protonmail",
    "yahoo mail" };
constexpr std::array WORK_APP_NAMES{ "slack", "teams", "linkedin", "zoom", "webex", "jira", "linear",
    "notion", "mattermost", "basecamp" };
constexpr std::array PERSONAL_APP_NAMES{ "whatsapp", "telegram", "discord", "signal", "messenger", "wechat",
    "viber", "skype", "instagram" };

constexpr std::array LIST_PHRASES{ "bullet point:", "bullet points:", "in bullet points", "as bullet points",
    "format as bullets", "format as a list", "make a list of", "action items:", "to-do list:", "todo list:" };
constexpr std::array DEV_APP_NAMES{ "code", "cursor", "studio", "terminal", "powershell", "cmd", "bash",
    "pycharm", "intellij", "sublime", "xcode" };
constexpr std::array DEV_TITLE_PARTS{ ".rs", ".ts", ".py", ".js", "github", "gitlab", "stackoverflow" };
// Some entries end in a space or a comma to narrow the match, so their exact characters matter.
constexpr std::array DEV_TEXT_WORDS{ "function", "const ", "async ", "await ", "endpoint", "api ",
    "pull request", "git commit", "repository", "syntax", "bug fix" };
constexpr std::array EMOTION_PHRASES{ "thank you", "thanks", "appreciate", "awesome", "congrats",
    "congratulations", "yay", "haha", "lol", "love it", "cheers", "happy", "great job" };
constexpr std::array TEAM_PHRASES{ "hey team", "morning everyone", "great work everyone", "kudos",
    "shoutout" };
constexpr std::array EXECUTIVE_PHRASES{ "bottom line", "decision", "executive summary", "moving forward with",
    "key takeaway" };
constexpr std::array EMAIL_PHRASES{ "hi ", "hello ", "dear ", "regards", "sincerely", "best regards",
    "thanks,", "thank you,", "let me know", "following up" };

// A case-sensitive byte search returning at the first entry found; the entries are lower case, so
// callers lower-case the text first.
template <std::size_t N>
bool contains_any(const std::string& haystack, const std::array<const char*, N>& entries)
{
    for (const char* entry : entries) {
        if (haystack.find(entry) != std::string::npos)
            return true;
    }
    return false;
}

// std::endl flushes standard output on every routing; the key is returned unchanged.
std::string route(std::string_view line, std::string style)
{
    std::cout << "[SmartStyleRouter] " << line << " -> Forwarding to '" << style << "'" << std::endl;
    return style;
}

} // namespace

// Goes through ICU's UTF-16 string and back; the result may differ in length from the input, as
// "İ" lowers to two code points.
std::string unicode_lower(std::string_view text)
{
    // Full lower-case mapping (final sigma included) from the root locale.
    auto unicode = from_utf8(text);
    unicode.toLower(icu::Locale::getRoot());
    return to_utf8(unicode);
}

// Counts runs of code points that are not Unicode white space, so no-break and ideographic spaces
// also separate words; "hi  there\n" gives 2. A malformed UTF-8 sequence makes U8_NEXT return a
// negative value, which counts as part of a word.
std::size_t count_words(std::string_view text)
{
    std::size_t words = 0;
    bool in_word = false;
    int32_t offset = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        UChar32 code_point;
        U8_NEXT(bytes, offset, length, code_point);
        bool space = code_point >= 0 && u_isUWhiteSpace(code_point);
        if (!space && !in_word)
            ++words;
        in_word = !space;
    }
    return words;
}

// Email is tested first, on both name and title, so a title holding a mail entry makes the app
// Email even when its name is in another table; Personal is also tested on both.
AppCategory app_category(std::string_view app_name, std::string_view window_title)
{
    auto name = unicode_lower(app_name);
    auto title = unicode_lower(window_title);
    if (contains_any(name, EMAIL_APP_NAMES) || contains_any(title, EMAIL_APP_NAMES))
        return AppCategory::Email;
    // Work applications are recognised by their name only.
    if (contains_any(name, WORK_APP_NAMES))
        return AppCategory::Work;
    if (contains_any(name, PERSONAL_APP_NAMES) || contains_any(title, PERSONAL_APP_NAMES))
        return AppCategory::Personal;
    return AppCategory::Other;
}

// Checks run in a fixed order and the first hit returns: list phrases, then developer hints (text
// words, app name, title parts), and only then the category. Word counts are taken from the
// original text, not the lowered copy.
std::string SmartStyleRouter(
    std::string_view text, AppCategory category, std::string_view app_name, std::string_view window_title)
{
    auto lowered = unicode_lower(text);
    auto name = unicode_lower(app_name);
    auto title = unicode_lower(window_title);

    if (contains_any(lowered, LIST_PHRASES))
        return route("Detected explicit list command", "bullets");
    if (contains_any(lowered, DEV_TEXT_WORDS) || contains_any(name, DEV_APP_NAMES)
        || contains_any(title, DEV_TITLE_PARTS))
        return route("Detected technical/developer context", "technical");

    switch (category) {
    case AppCategory::Personal:
        if (contains_any(lowered, EMOTION_PHRASES))
            return route("Personal app with emotional expression", "expressive");
        // More than 10 words gives casual: 11 words is "casual", 10 is "chill".
        if (count_words(text) > 10)
            return route("Standard personal message", "casual");
        return route("Short personal texting", "chill");
    case AppCategory::Work:
        if (contains_any(lowered, TEAM_PHRASES))
            return route("Team channel collaboration", "friendly");
        if (contains_any(lowered, EXECUTIVE_PHRASES))
            return route("Executive decision phrasing", "executive");
        return route("Workplace communication", "professional");
    case AppCategory::Email: {
        auto words = count_words(text);
        // A greeting or sign-off phrase, or more than 24 words, gives full_email: 25 words with no
        // phrase is full_email, 24 is quick_note. "hi " needs a following space, so text ending in
        // "hi" does not match it.
        if (contains_any(lowered, EMAIL_PHRASES) || words > 24)
            return route("Structured email message (" + std::to_string(words) + " words)", "full_email");
        return route("Quick email reply (" + std::to_string(words) + " words)", "quick_note");
    }
    // Other, and any value outside the four named ones, leaves the switch and gets "structured".
    case AppCategory::Other:
        break;
    }
    return route("General notes/document context", "structured");
}

} // namespace velmorin
