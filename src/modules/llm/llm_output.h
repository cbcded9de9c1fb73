#pragma once

// Turns a model's raw answer into the text to insert, or rejects it for the dictated text.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmorin {

// Removes the echoed prompt, end-of-turn tokens, performance lines, an introductory label, notes
// and enclosing quotes, then checks the length against the dictation (`dictated_words` words).
// Returns the cleaned answer (never empty) or the dictated text unchanged.
std::string clean_llm_output(
    std::string_view answer, std::string_view dictated, std::size_t dictated_words, std::string_view style);

// Whether the one-shot program's output ends its answer: the end marker it writes after the
// answer, followed by nothing but white space and performance lines.
bool one_shot_answer_ended(std::string_view output);

// Whether an answer of `words` words fits a dictation of `dictated_words` words in `style`.
bool fits_length_guardrail(std::size_t words, std::size_t dictated_words, std::string_view style);

// Without leading and trailing Unicode White_Space.
std::string_view trim_unicode(std::string_view text);

} // namespace velmorin
