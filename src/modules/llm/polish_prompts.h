#pragma once

// The fixed texts that steer the language model: a system prompt per writing style, the rules
// appended to it, the Hinglish prompt, and the chat templates of the one-shot command.

#include <string>
#include <string_view>

namespace velmorin {

// The style's own text; keys are exact and case-sensitive, unknown keys get the default text.
std::string_view style_prompt(std::string_view style);

extern const std::string_view SELF_CORRECTION_RULE;
extern const std::string_view PRESERVE_LANGUAGE_RULE;
extern const std::string_view HINGLISH_PROMPT;

// "hinglish": the Hinglish prompt alone. Otherwise the style's text, the self-correction rule
// and, unless the language is exactly "en", the preserve-language rule.
std::string build_system_prompt(std::string_view style, std::string_view language);

inline constexpr std::string_view OUTPUT_MARKER = "=== OUTPUT ===";

enum class ChatTemplate { Llama3, Gemma, Phi3, Mistral, Plain };

// By case-sensitive substrings of the model file name: "llama-3", "gemma-2", "phi-3", "mistral".
ChatTemplate chat_template_for(std::string_view model_name);

// The prompt for the one-shot command; the slots are inserted unescaped.
std::string fill_chat_template(
    ChatTemplate chat_template, std::string_view system_prompt, std::string_view text);

} // namespace velmorin
