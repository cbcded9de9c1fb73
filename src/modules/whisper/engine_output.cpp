#include "modules/whisper/engine_output.h"

#include <memory>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace velmorin {

namespace {

std::string to_utf8(const icu::UnicodeString& text)
{
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

const icu::RegexPattern& timestamp_tag()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(\[\d{2}:\d{2}\.\d{3} --> \d{2}:\d{2}\.\d{3}\]\s*)"), 0, where,
            status));
        if (U_FAILURE(status))
            throw std::logic_error("timestamp pattern does not compile");
        return compiled;
    }();
    return *pattern;
}

bool is_alphanumeric(UChar32 c)
{
    auto category = u_charType(c);
    return u_isUAlphabetic(c) || category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER
        || category == U_OTHER_NUMBER;
}

} // namespace

std::string lossy_utf8(std::string_view bytes)
{
    return to_utf8(
        icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))));
}

std::string parse_engine_output(std::string_view output)
{
    icu::UnicodeString text
        = icu::UnicodeString::fromUTF8(icu::StringPiece(output.data(), static_cast<int32_t>(output.size())));

    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    while (end > start && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1))))
        end = text.moveIndex32(end, -1);
    text = icu::UnicodeString(text, start, end - start);

    text.findAndReplace(u"\r\n", u" ");
    text.findAndReplace(u"\n", u" ");

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(timestamp_tag().matcher(text, status));
    if (U_FAILURE(status))
        return to_utf8(text);
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString(), status);
    return to_utf8(U_SUCCESS(status) ? result : text);
}

std::string prompt_repeat_key(std::string_view text)
{
    icu::UnicodeString input
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString key;
    for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
        UChar32 c = input.char32At(i);
        if (!is_alphanumeric(c))
            continue;
        // Each character on its own: the full lower-case mapping without context.
        icu::UnicodeString one(c);
        key += one.toLower(icu::Locale::getRoot());
    }
    return to_utf8(key);
}

std::string_view engine_failure_message(std::string_view error_output)
{
    auto contains
        = [&](std::string_view needle) { return error_output.find(needle) != std::string_view::npos; };
    if (contains("failed to open") || contains("model"))
        return MODEL_UNAVAILABLE;
    if (contains("out of memory") || contains("CUDA"))
        return GPU_MEMORY_FULL;
    return TRANSCRIPTION_FAILED;
}

} // namespace velmorin
