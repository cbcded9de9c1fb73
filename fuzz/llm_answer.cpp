// A language model's answer to a polish request, cleaned up and held to the length guardrail.
// Input lines: the style, the dictation's word count, the dictated text, then the answer (the
// rest). The result is the cleaned answer, never empty, or the dictated text.

#include "fuzz_input.h"
#include "modules/llm/llm_output.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace velmorin;
using fuzzing::next_line;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzzing::input_text(data, size);
    auto style = next_line(input);
    auto count = next_line(input);
    std::size_t dictated_words = 0;
    std::from_chars(count.data(), count.data() + count.size(), dictated_words);
    auto dictated = next_line(input);
    auto answer = input;

    std::string cleaned = clean_llm_output(answer, dictated, dictated_words, style);
    if (cleaned.empty() && !dictated.empty())
        std::abort();
    for (std::size_t words : { std::size_t(0), dictated_words / 3, dictated_words * 3 })
        (void)fits_length_guardrail(words, dictated_words, style);
    return 0;
}
