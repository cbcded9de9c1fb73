/*
 * Cleans a model's raw answer in a fixed order of passes, then judges its length. clean_llm_output
 * drops everything up to the last output marker, cuts at end-of-turn tokens and performance lines,
 * then removes a leading label, a parenthesised note, trailing notes and enclosing quotes. If the
 * result is empty or falls outside the length guardrail, the dictated text comes back instead.
 * Label and note matching ignores case: LowerCase builds a lower-case copy that maps each of its
 * bytes back to a byte of the original, so a match found in the copy can be cut in the original.
 * one_shot_answer_ended separately decides whether a one-shot run's output reached its end marker.
 */
#include "modules/llm/llm_output.h"

#include "modules/llm/app_category.h"
#include "modules/llm/polish_prompts.h"

#include <array>
#include <iostream>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

namespace velmorin {

namespace {

// The one-shot program writes this after a whole answer.
constexpr std::string_view ONE_SHOT_END = "[end of text]";

// Each token cuts the answer at its first occurrence, so anything written after a turn ends is
// dropped; the one-shot end marker is one of them.
constexpr std::array<std::string_view, 6> END_TOKENS{ ONE_SHOT_END, "</s>", "<|end|>", "<|eot_id|>",
    "<end_of_turn>", "<|end_of_text|>" };

// Prefix of the timing lines a one-shot run prints; the answer is cut where the first one begins,
// and one_shot_answer_ended accepts such lines after the end marker.
constexpr std::string_view PERFORMANCE_MARKER = "llama_perf_";

// Matched only against the start of the lower-cased answer, so "Output: Hi" loses "Output:" but
// "My output: hi" is kept; the first matching entry wins and at most one label is removed.
constexpr std::array<std::string_view, 13> LEADING_LABELS{ "assistant", "output:", "refined text:",
    "polished text:", "here is the transcript:", "here's the transcript:", "here is the refined text:",
    "here's the refined text:", "here is the polished text:", "here's the polished text:",
    "here is the polished message:", "here's the polished message:", "here is the corrected version:" };

// Any of these found anywhere after the first '(' makes strip_parenthesised_note drop everything
// from that '(' on.
constexpr std::array<std::string_view, 5> NOTE_MARKERS{ "note:", "explanation:", "reasoning:", "no emoji",
    "spoken transcript" };

// Each entry cuts the text at its last occurrence; the passes run in this order, each on the text
// the previous one left.
constexpr std::array<std::string_view, 8> TRAILING_NOTES{ "\n\nnote:", "\nnote:", "\n\n(note:", "\n(note:",
    "\n\nexplanation:", "\nexplanation:", "\n\nreasoning:", "\nreasoning:" };

// Styles for which fits_length_guardrail keeps the upper bound but skips the lower one.
constexpr std::array<std::string_view, 3> LIST_STYLES{ "bullets", "concise", "bullet_points" };

// The lower-case form of a text, with the text's byte offset for every byte of it, so a match
// found in the lower-case form can be cut where it begins in the text.
struct LowerCase {
    // Lower-cased per code point with ICU's u_tolower, so its byte length can differ from the
    // source's.
    std::string text;
    std::vector<std::size_t> source_offset; // one per byte of `text`, plus the end

    // Walks the source one code point at a time. Bytes that are not valid UTF-8 are copied
    // unchanged; every other code point is lower-cased and re-encoded, which may change its byte
    // count. Every byte written for a code point maps to the offset where that code point starts,
    // so a match beginning inside a multi-byte character maps to the character's start.
    explicit LowerCase(std::string_view source)
    {
        text.reserve(source.size());
        source_offset.reserve(source.size() + 1);
        int32_t offset = 0;
        const auto length = static_cast<int32_t>(source.size());
        while (offset < length) {
            const int32_t start = offset;
            UChar32 code_point;
            // U8_NEXT moves offset past the code point, or past an ill-formed sequence while
            // setting code_point negative.
            U8_NEXT(source.data(), offset, length, code_point);
            if (code_point < 0) {
                text.append(source.data() + start, static_cast<std::size_t>(offset - start));
            } else {
                char buffer[U8_MAX_LENGTH];
                int32_t written = 0;
                // U8_APPEND_UNSAFE does no bounds check; U8_MAX_LENGTH bytes hold any single code
                // point.
                U8_APPEND_UNSAFE(buffer, written, u_tolower(code_point));
                text.append(buffer, static_cast<std::size_t>(written));
            }
            // text only grows, so resize adds exactly the entries for the bytes just appended,
            // each set to start.
            source_offset.resize(text.size(), static_cast<std::size_t>(start));
        }
        // End sentinel, so an index one past the last lower-cased byte still maps to the source's
        // end.
        source_offset.push_back(source.size());
    }
};

// Keeps what comes before position, trimmed of Unicode white space at both ends, so a cut leaves
// no trailing blank line.
std::string cut_at(std::string_view text, std::size_t position)
{
    return std::string(trim_unicode(text.substr(0, position)));
}

std::string strip_leading_label(const std::string& text)
{
    LowerCase lowered(text);
    for (auto label : LEADING_LABELS) {
        // Labels are ASCII, so once starts_with holds, index label.size() exists and source_offset
        // gives where the rest begins in the original: "Assistant\n  Hello" becomes "Hello".
        if (std::string_view(lowered.text).starts_with(label))
            return std::string(
                trim_unicode(std::string_view(text).substr(lowered.source_offset[label.size()])));
    }
    return text;
}

std::string strip_parenthesised_note(const std::string& text)
{
    // Only the first '(' is examined, and the markers are searched in all the text from there on,
    // not just inside the parentheses.
    auto open = text.find('(');
    if (open == std::string::npos)
        return text;
    // Lower-cased from the '(' on, so "(Note: ...)" and "(NOTE: ...)" are both caught.
    LowerCase rest(std::string_view(text).substr(open));
    for (auto marker : NOTE_MARKERS) {
        if (rest.text.find(marker) != std::string::npos)
            return cut_at(text, open);
    }
    return text;
}

std::string strip_trailing_notes(std::string text)
{
    for (auto note : TRAILING_NOTES) {
        // Lower-cased afresh on each pass because the previous pass may have shortened text;
        // "Hello.\n\nNote: fixed typos" is cut at "\n\nnote:" and leaves "Hello.".
        LowerCase lowered(text);
        auto found = lowered.text.rfind(note);
        if (found != std::string::npos)
            text = cut_at(text, lowered.source_offset[found]);
    }
    return text;
}

// U8_FWD_1 steps over an ill-formed sequence as one unit, so malformed bytes still advance the
// count.
std::size_t code_point_count(std::string_view text)
{
    std::size_t count = 0;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        U8_FWD_1(text.data(), offset, length);
        ++count;
    }
    return count;
}

bool enclosed_in_quotes(std::string_view text)
{
    // At least two code points are needed, so a lone '"' is not taken as both the opening and the
    // closing quote.
    if (code_point_count(text) < 2)
        return false;
    // Either both ends are ASCII double quotes or both are curly quotes; a mixed pair leaves the
    // text as it is.
    if (text.front() == '"' && text.back() == '"')
        return true;
    return text.starts_with("\u201C") && text.ends_with("\u201D");
}

// Precondition: enclosed_in_quotes(text) holds, so front() is safe and both ends carry a quote of
// the kind tested here.
std::string strip_enclosing_quotes(const std::string& text)
{
    std::string_view inner = text;
    if (inner.front() == '"') {
        inner.remove_prefix(1);
        inner.remove_suffix(1);
    } else {
        inner.remove_prefix(std::string_view("\u201C").size());
        inner.remove_suffix(std::string_view("\u201D").size());
    }
    return std::string(trim_unicode(inner));
}

} // namespace

// Skips leading White_Space code points forward with U8_NEXT and trailing ones backward with
// U8_PREV, never going past start, and stops at the first ill-formed sequence either way. Returns
// a view into text, valid only while text is; " hi\n" preceded by a no-break space gives "hi",
// because no-break space is White_Space.
std::string_view trim_unicode(std::string_view text)
{
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 code_point;
        U8_NEXT(text.data(), next, length, code_point);
        if (code_point < 0 || !u_isUWhiteSpace(code_point))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 code_point;
        U8_PREV(text.data(), start, previous, code_point);
        if (code_point < 0 || !u_isUWhiteSpace(code_point))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool fits_length_guardrail(std::size_t words, std::size_t dictated_words, std::string_view style)
{
    // An answer of zero words always fails; the upper bound is four times the dictation plus ten,
    // so 30 dictated words allow at most 130.
    if (words < 1 || words > 4 * dictated_words + 10)
        return false;
    for (auto list_style : LIST_STYLES) {
        if (style == list_style)
            return true;
    }
    // Integer division: 30 dictated words need at least 10, and dictations of 7 words or fewer
    // need only one.
    return dictated_words <= 7 || words >= dictated_words / 3;
}

// rfind takes the last marker because fill_chat_template writes it twice and the answer follows
// the second one.
std::string clean_llm_output(
    std::string_view answer, std::string_view dictated, std::size_t dictated_words, std::string_view style)
{
    // The one-shot command echoes the prompt, which ends with the marker.
    if (auto marker = answer.rfind(OUTPUT_MARKER); marker != std::string_view::npos)
        answer.remove_prefix(marker + OUTPUT_MARKER.size());
    // Every later cut keeps only the text before its match, so order decides what survives: a note
    // written after an end token is already gone before the note passes run.
    std::string text(trim_unicode(answer));

    for (auto token : END_TOKENS) {
        if (auto found = text.find(token); found != std::string::npos)
            text = cut_at(text, found);
    }
    if (auto found = text.find(PERFORMANCE_MARKER); found != std::string::npos)
        text = cut_at(text, found);

    text = strip_leading_label(text);
    text = strip_parenthesised_note(text);
    text = strip_trailing_notes(std::move(text));
    // An answer made only of labels, notes or tokens is empty by now; the dictated text is
    // returned instead of an empty insert.
    if (text.empty())
        return std::string(dictated);

    if (enclosed_in_quotes(text)) {
        text = strip_enclosing_quotes(text);
        // A pair of quotes around nothing or only white space leaves an empty text.
        if (text.empty())
            return std::string(dictated);
    }

    auto words = count_words(text);
    // Words are counted after all stripping, so removed labels and notes do not count toward the
    // bounds.
    if (!fits_length_guardrail(words, dictated_words, style)) {
        std::cout << "DEBUG: Safety guardrail triggered (original words: " << dictated_words
                  << ", generated: " << words << "). Falling back to clean text." << std::endl;
        return std::string(dictated);
    }
    return text;
}

bool one_shot_answer_ended(std::string_view output)
{
    // The last marker is used, so an earlier copy in echoed text does not count.
    auto end = output.rfind(ONE_SHOT_END);
    if (end == std::string_view::npos)
        return false;
    auto rest = output.substr(end + ONE_SHOT_END.size());
    while (!rest.empty()) {
        auto line_end = rest.find('\n');
        auto line = trim_unicode(rest.substr(0, line_end));
        // After the marker only blank lines and lines starting with the performance prefix are
        // allowed: "[end of text]\nllama_perf_x\n" gives true, "[end of text]\nmore" gives false.
        if (!line.empty() && !line.starts_with(PERFORMANCE_MARKER))
            return false;
        // Lines split on '\n' only; a trailing '\r' is trimmed because carriage return is
        // White_Space.
        rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
    }
    return true;
}

} // namespace velmorin
