/*
 * Tests the prompt texts used to polish dictated text and how they are assembled. style_prompt
 * maps style keys and their aliases to fixed texts whose byte lengths pin the contents.
 * build_system_prompt joins a style text with fixed rules according to language. chat_template_for
 * picks a template from the model file name, and fill_chat_template wraps the system prompt and
 * dictated text in it, ending at the "=== OUTPUT ===" line the output cleaner strips.
 */
#include "modules/llm/polish_prompts.h"

#include <gtest/gtest.h>

using namespace velmorin;

TEST(StylePrompts, EachKeyGetsItsTextOfTheDocumentedLength)
{
    struct Case {
        std::string_view style;
        std::size_t bytes;
    };
    // Aliases share one length and text. Lookup is case-sensitive, so "Professional" gets the
    // 408-byte text used for "polished", as do "auto" and the empty key, not the 479-byte
    // "professional" text.
    const Case cases[] = {
        { "polished", 408 },
        { "auto", 408 },
        { "", 408 },
        { "Professional", 408 },
        { "raw", 241 },
        { "verbatim", 241 },
        { "code", 361 },
        { "technical", 361 },
        { "notes", 458 },
        { "structured", 458 },
        { "executive", 277 },
        { "body_only", 278 },
        { "quick_note", 278 },
        { "full", 375 },
        { "full_email", 375 },
        { "bullets", 322 },
        { "concise", 322 },
        { "bullet_points", 322 },
        { "friendly", 314 },
        { "formal", 479 },
        { "professional", 479 },
        { "warm", 302 },
        { "chill", 351 },
        { "very_casual", 351 },
        { "expressive", 538 },
        { "casual", 460 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(style_prompt(c.style).size(), c.bytes) << "style '" << c.style << "'";
    EXPECT_EQ(style_prompt("Professional"), style_prompt("polished"));
    EXPECT_EQ(style_prompt("formal"), style_prompt("professional"));
}

TEST(StylePrompts, RulesAndHinglishHaveTheirLengths)
{
    EXPECT_EQ(SELF_CORRECTION_RULE.size(), 508u);
    EXPECT_EQ(PRESERVE_LANGUAGE_RULE.size(), 129u);
    EXPECT_EQ(HINGLISH_PROMPT.size(), 1164u);
}

TEST(SystemPrompt, JoinsStyleRulesByLanguage)
{
    // English gets the style text plus the self-correction rule: 460 + 508 = 968 bytes.
    auto english = build_system_prompt("casual", "en");
    EXPECT_EQ(english.size(), 968u);
    EXPECT_TRUE(english.ends_with("conversational tone faithfully."));
    EXPECT_EQ(english, std::string(style_prompt("casual")) + std::string(SELF_CORRECTION_RULE));

    // Any other language, including "auto" and the empty one, also appends the preserve-language
    // rule: 968 + 129 = 1097.
    for (auto language : { "auto", "hi", "es", "" }) {
        auto prompt = build_system_prompt("casual", language);
        EXPECT_EQ(prompt.size(), 1097u) << language;
        EXPECT_TRUE(prompt.ends_with(PRESERVE_LANGUAGE_RULE)) << language;
    }
    // Hinglish replaces the whole prompt with its own text, whatever the style.
    for (auto style : { "casual", "bullets", "raw" })
        EXPECT_EQ(build_system_prompt(style, "hinglish"), HINGLISH_PROMPT);
}

TEST(ChatTemplates, ChosenByCaseSensitiveNameParts)
{
    struct Case {
        std::string_view model;
        ChatTemplate expected;
    };
    // Matching on name parts is case-sensitive, so "Llama-3-8B" gets Plain. The merge name shows
    // the Llama 3 part is checked before the Mistral one.
    const Case cases[] = {
        { "llama-3-8b.gguf", ChatTemplate::Llama3 },
        { "gemma-2-2b.gguf", ChatTemplate::Gemma },
        { "phi-3-mini.gguf", ChatTemplate::Phi3 },
        { "mistral-nemo-12b.gguf", ChatTemplate::Mistral },
        { "Llama-3-8B.gguf", ChatTemplate::Plain },
        { "mistral-llama-3-merge.gguf", ChatTemplate::Llama3 },
        { "my-own-model.gguf", ChatTemplate::Plain },
    };
    for (const auto& c : cases)
        EXPECT_EQ(chat_template_for(c.model), c.expected) << c.model;
}

TEST(ChatTemplates, FillInsertsTextUnescapedAndEndsWithTheMarker)
{
    // Quotes and end tokens inside the dictated text are copied unchanged into the quoted
    // transcript.
    const std::string_view text = "say \"<|eot_id|>\" now";
    EXPECT_EQ(fill_chat_template(ChatTemplate::Phi3, "SYS", text),
        "<|system|>\nSYS<|end|>\n<|user|>\nTranscribe and polish the exact spoken audio transcript "
        "below:\n\"say "
        "\"<|eot_id|>\" now\"\n\nOutput only the refined text after === OUTPUT "
        "===:<|end|>\n<|assistant|>\n=== "
        "OUTPUT ===\n");
    EXPECT_EQ(fill_chat_template(ChatTemplate::Plain, "SYS", "hi there you"),
        "System: SYS\n\nUser: Transcribe and polish the exact spoken audio transcript below:\n\"hi there "
        "you\"\n\nOutput only the refined text after === OUTPUT ===:\n\nAssistant:\n=== OUTPUT ===\n");
    // Mistral folds the system prompt into the instruction turn.
    EXPECT_EQ(fill_chat_template(ChatTemplate::Mistral, "SYS", "x"),
        "<s>[INST] System: SYS\n\nTranscribe and polish the exact spoken audio transcript "
        "below:\n\"x\"\n\nOutput "
        "only the refined text after === OUTPUT ===: [/INST] === OUTPUT ===\n");
    EXPECT_TRUE(
        fill_chat_template(ChatTemplate::Llama3, "S", "x")
            .starts_with("<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\nS<|eot_id|>"));
    EXPECT_TRUE(
        fill_chat_template(ChatTemplate::Llama3, "S", "x")
            .ends_with("after === OUTPUT ===:<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n"
                       "=== OUTPUT ===\n"));
    // Gemma has no system turn, so the rules lead the user turn under "System Rules:".
    EXPECT_EQ(fill_chat_template(ChatTemplate::Gemma, "S", "x"),
        "<bos><start_of_turn>user\nSystem Rules:\nS\n\nTranscribe and polish the exact spoken audio "
        "transcript "
        "below:\n\"x\"\n\nOutput only the refined text after === OUTPUT "
        "===:<end_of_turn>\n<start_of_turn>model\n"
        "=== OUTPUT ===\n");
}
