/*
 * Tests clean_llm_output, which strips a model's raw answer down to the refined text, and the
 * length guardrail it applies. Also tests one_shot_answer_ended, which decides from raw process
 * output whether a generation finished. When cleaning leaves nothing usable, or the word count
 * falls outside the guardrail for the dictated length and style, the dictated text is returned
 * instead. DICTATED makes such fallbacks easy to spot.
 */
#include "modules/llm/llm_output.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

constexpr std::string_view DICTATED = "the dictated text stays";

struct Case {
    const char* name;
    std::string answer;
    std::string expected;
    // With 4 dictated words the bounds are 1 to 26 words, so ordinary short answers pass.
    std::size_t dictated_words = 4;
    std::string style = "professional";
};

} // namespace

TEST(CleanLlmOutput, TableOfAnswers)
{
    // An echo of the plain template's prompt; everything up to and including the "=== OUTPUT ==="
    // line is dropped.
    const std::string echo = "System: rules\n\nUser: \"hi\"\n\nOutput only the refined text after === OUTPUT "
                             "===:\n\nAssistant:\n=== OUTPUT ===\n";
    // Labels are found case-insensitively, and only the first one is removed. The "Assistant"
    // label loses its word but keeps the colon. An answer reduced to nothing, a bare label, only
    // end tokens or only quotes falls back to DICTATED, while a single quote character is kept.
    const Case cases[] = {
        { "echoed prompt and perf lines", echo + "Hello there, friend.\nllama_perf_sampler_print: 1 ms\n",
            "Hello there, friend." },
        { "end token and more text", "Fine words here.<|eot_id|>extra junk", "Fine words here." },
        { "each end token in turn", "A b c.</s> x <|end|>", "A b c." },
        { "label in mixed case", "HeRe'S tHe PoLiShEd TeXt: See you soon.", "See you soon." },
        { "assistant label keeps the colon", "Assistant: see you soon", ": see you soon" },
        { "only the first label goes", "output: refined text: see you soon", "refined text: see you soon" },
        { "parenthesised note", "See you at noon. (NOTE: I fixed it)", "See you at noon." },
        { "ordinary then noted parenthesis", "Bring the (big) box. (Explanation: tidy)", "Bring the" },
        { "ordinary parenthesis only", "Bring the (big) box today.", "Bring the (big) box today." },
        { "blank line then note", "See you soon.\n\nNOTE: changed a word", "See you soon." },
        { "reasoning then note", "See you soon.\nReasoning: short\n\nnote: x", "See you soon." },
        { "straight quotes", "\"See you soon.\"", "See you soon." },
        { "curly quotes", "\u201CSee you soon.\u201D", "See you soon." },
        { "one quote alone", "\"", "\"" },
        { "empty answer", "", std::string(DICTATED) },
        { "label only", "Here is the refined text:", std::string(DICTATED) },
        { "end tokens only", "<|eot_id|></s>", std::string(DICTATED) },
        { "quotes around nothing", "\" \"", std::string(DICTATED) },
        { "unicode spaces trimmed", "\u00A0\u3000 See you soon. \u2003", "See you soon." },
        { "cut maps back past wider capitals", "\u0130\u0130 ok.\nNOTE: x", "\u0130\u0130 ok." },
        { "too short for eight words", "Fine.", std::string(DICTATED), 8 },
        { "list style has no lower bound", "Fine.", "Fine.", 8, "bullets" },
        { "too long for three words", "w w w w w w w w w w w w w w w w w w w w w w w", std::string(DICTATED),
            3, "bullets" },
    };
    // In the wider-capitals case, U+0130 lowercases to more bytes than it takes, so a cut found in
    // a lowered copy must be mapped back to the original. The case checks that the cut still lands
    // just before the newline.
    for (const auto& c : cases)
        EXPECT_EQ(clean_llm_output(c.answer, DICTATED, c.dictated_words, c.style), c.expected) << c.name;
}

TEST(CleanLlmOutput, GuardrailBounds)
{
    struct Bound {
        std::size_t dictated;
        std::size_t lowest;
        std::size_t lowest_list;
        std::size_t highest;
    };
    // The rows fit highest = 4 × dictated + 10 (3 → 22, 100 → 410). From 8 dictated words up they
    // fit lowest = dictated / 3 rounded down (8 → 2, 30 → 10), with a lowest of 1 below that.
    // "concise" keeps a lowest of 1 throughout. This is why a 23-word answer for 3 dictated words
    // and a 1-word answer for 8 fall back.
    const Bound bounds[]
        = { { 3, 1, 1, 22 }, { 7, 1, 1, 38 }, { 8, 2, 1, 42 }, { 30, 10, 1, 130 }, { 100, 33, 1, 410 } };
    for (const auto& b : bounds) {
        for (auto style : { "professional", "concise" }) {
            auto lowest = std::string_view(style) == "concise" ? b.lowest_list : b.lowest;
            EXPECT_FALSE(fits_length_guardrail(lowest - 1, b.dictated, style)) << b.dictated << style;
            EXPECT_TRUE(fits_length_guardrail(lowest, b.dictated, style)) << b.dictated << style;
            EXPECT_TRUE(fits_length_guardrail(b.highest, b.dictated, style)) << b.dictated << style;
            EXPECT_FALSE(fits_length_guardrail(b.highest + 1, b.dictated, style)) << b.dictated << style;
        }
    }
}

TEST(CleanLlmOutput, GuardrailReportsBothCounts)
{
    testing::internal::CaptureStdout();
    // One generated word is below the lowest of 2 for 8 dictated words, and the message reports
    // both counts.
    EXPECT_EQ(clean_llm_output("Fine.", DICTATED, 8, "professional"), DICTATED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "DEBUG: Safety guardrail triggered (original words: 8, generated: 1). Falling back to clean text.\n");
}

TEST(OneShotAnswerEnded, OnlyWhenTheEndMarkerClosesTheOutput)
{
    // The marker counts only in the answer. White space and llama_perf lines may follow it, but
    // other text after it, a marker inside the echoed prompt, or empty output all mean not ended.
    const std::pair<const char*, bool> cases[] = {
        { "prompt\n=== OUTPUT === report sent over [end of text]\n\n\n", true },
        { "prompt\nanswer [end of text]\n\nllama_perf_sampler_print: 1 ms\nllama_perf_context_print: 2 ms\n",
            true },
        { "prompt\n=== OUTPUT === report sent", false },
        { "prompt \"say [end of text] now\"\n=== OUTPUT === say", false },
        { "prompt\nanswer [end of text] and more", false },
        { "", false },
    };
    for (const auto& [output, ended] : cases)
        EXPECT_EQ(one_shot_answer_ended(output), ended) << output;
}
