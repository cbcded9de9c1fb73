/*
 * Turns the speech engine's raw output into one line of text and sorts its failures into user
 * messages. parse_engine_output decodes the bytes, joins the lines and strips timestamp tags with
 * a pattern compiled on first use and then reused. prompt_repeat_key reduces text to its
 * lower-cased letters and digits. engine_failure_message searches standard error for fixed phrases
 * and shares the empty-model check with engine_loaded_empty_model.
 */
#include "modules/whisper/engine_output.h"

#include "modules/text/unicode_text.h"

#include <memory>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace velmorin {

namespace {

const icu::RegexPattern& timestamp_tag()
{
    // A static local is built once, even with concurrent callers; if the lambda throws, the next
    // call tries the build again.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        // Both times need exactly two-digit minutes and three-digit milliseconds; "[00:00:01.000
        // --> 00:00:04.000]  Hello" leaves "Hello".
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(\[\d{2}:\d{2}\.\d{3} --> \d{2}:\d{2}\.\d{3}\]\s*)"), 0, where,
            status));
        if (U_FAILURE(status))
            throw std::logic_error("timestamp pattern does not compile");
        return compiled;
    }();
    return *pattern;
}

} // namespace

std::string lossy_utf8(std::string_view bytes)
{
    return to_utf8(from_utf8(bytes));
}

std::string parse_engine_output(std::string_view output)
{
    icu::UnicodeString text = trim_white_space(from_utf8(output));

    // "\r\n" must go before "\n"; the other way round "a\r\nb" would keep a stray "\r" as "a\r b".
    text.findAndReplace(u"\r\n", u" ");
    text.findAndReplace(u"\n", u" ");

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(timestamp_tag().matcher(text, status));
    // On a regex failure the text keeps its tags, but its line breaks are already joined.
    if (U_FAILURE(status))
        return to_utf8(text);
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString(), status);
    return to_utf8(U_SUCCESS(status) ? result : text);
}

std::string prompt_repeat_key(std::string_view text)
{
    icu::UnicodeString input = from_utf8(text);
    icu::UnicodeString key;
    // moveIndex32 steps over a surrogate pair at once, so a supplementary character is tested and
    // lowered whole; "Hello, World 2!" gives "helloworld2".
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

bool engine_loaded_empty_model(std::string_view error_output)
{
    return error_output.find("no tensors loaded from model file") != std::string_view::npos;
}

std::string_view engine_failure_message(std::string_view error_output)
{
    auto contains
        = [&](std::string_view needle) { return error_output.find(needle) != std::string_view::npos; };
    // whisper-cli names every model it loads, so the word alone says nothing: a missing file fails
    // to open, an unreadable or damaged one fails to load.
    if (contains("failed to open") || contains("failed to load model")
        || engine_loaded_empty_model(error_output))
        return MODEL_UNAVAILABLE;
    // The model phrases are tested first, so standard error that reports a file that failed to
    // open and also mentions CUDA yields MODEL_UNAVAILABLE.
    if (contains("out of memory") || contains("CUDA"))
        return GPU_MEMORY_FULL;
    return TRANSCRIPTION_FAILED;
}

} // namespace velmorin
