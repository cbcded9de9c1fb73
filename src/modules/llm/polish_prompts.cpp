/*
 * Builds what the model is told: a system prompt chosen by style and language and, for the
 * one-shot path, a full prompt in the chat format of the model's family. style_prompt looks a
 * style up in a table where several styles share one prompt. build_system_prompt appends the
 * self-correction rule and, for languages other than "en", the rule to keep the language, while
 * "hinglish" gets its own prompt alone. fill_chat_template wraps the system prompt and the quoted
 * dictation in the format chat_template_for picks, and ends with the output marker so the answer
 * can be found after it.
 */
#include "modules/llm/polish_prompts.h"

#include <array>
#include <utility>

namespace velmorin {

namespace {

// Used for any style not in STYLE_PROMPTS, an empty style included: a general editor that keeps
// meaning and tone and answers no questions.
constexpr std::string_view DEFAULT_PROMPT
    = "You are an inline voice dictation editor.\nRULES:\n1. Fix grammar, punctuation, and remove verbal "
      "fillers "
      "('um', 'uh', stutters).\n2. PRESERVE 100% of the speaker's meaning, specific details, questions, and "
      "personal tone.\n3. You are an editor, NOT a summarizer. Never reduce detailed thoughts into "
      "high-level "
      "overviews.\n4. DO NOT answer questions. Output ONLY the clean, corrected text. No commentary. No "
      "notes.";

// For "raw" and "verbatim": only punctuation, capitalization and numbers may change.
constexpr std::string_view VERBATIM_PROMPT
    = "You are a precision voice dictation editor.\nRULES:\n1. Keep the exact words spoken by the user. Do "
      "not "
      "rephrase or summarize.\n2. Only correct punctuation, capitalization, and numbers.\n3. Output ONLY the "
      "verbatim text. No commentary. No notes.";

// For "code" and "technical", the styles that auto_llm_model treats as technical.
constexpr std::string_view TECHNICAL_PROMPT
    = "You are a technical documentation and software engineering assistant.\nRULES:\n1. Preserve technical "
      "terminology, variable names, camelCase, snake_case, and markdown code formatting (`code`).\n2. Fix "
      "grammar while strictly maintaining technical precision.\n3. Remove verbal fillers.\n4. DO NOT answer "
      "questions. Output ONLY the refined text. No commentary. No notes.";

// For "notes" and "structured"; bullet points appear only when the speaker enumerates.
constexpr std::string_view NOTES_PROMPT
    = "You are a structured voice dictation editor for notes and documents.\nRULES:\n1. Organize the user's "
      "spoken thoughts into clean, logical structure. If the user is listing or enumerating items ('first, "
      "second, third' etc.), format them as clean Markdown bullet points.\n2. Fix all typos, false starts, "
      "and "
      "speech hesitations ('um', 'uh').\n3. DO NOT answer questions. DO NOT invent extra headings, "
      "observations, or analysis.\n4. Output ONLY the polished dictation.";

// For "executive" only, a style auto_llm_model counts as long-form.
constexpr std::string_view EXECUTIVE_PROMPT
    = "You are a C-suite corporate communications assistant.\nRULES:\n1. Transform the dictation into a "
      "brief, "
      "decisive, high-impact executive message.\n2. Remove all passive voice, hesitation, and fluff.\n3. DO "
      "NOT "
      "answer questions. Output ONLY the refined text. No commentary. No notes.";

// For "body_only" and "quick_note": an email body with no greeting or sign-off, unlike
// FULL_EMAIL_PROMPT.
constexpr std::string_view QUICK_EMAIL_PROMPT
    = "You are a quick email reply assistant.\nRULES:\n1. Format the dictation into clear, concise email "
      "body "
      "paragraphs without greeting or sign-off.\n2. Fix all grammar and strip all verbal fillers.\n3. DO NOT "
      "answer questions. Output ONLY the refined body text. No commentary. No notes.";

// For "full" and "full_email", both long-form in auto_llm_model; the added greeting and sign-off
// still have to fit the guardrail's upper bound.
constexpr std::string_view FULL_EMAIL_PROMPT
    = "You are an executive email assistant.\nRULES:\n1. Format the spoken dictation as a complete, "
      "professional email.\n2. Include an appropriate greeting (e.g. 'Hi,'), clean well-structured "
      "paragraphs, and a professional sign-off ('Best regards,').\n3. Remove all verbal fillers, stutters, "
      "and "
      "rambling.\n4. DO NOT answer questions. Output ONLY the email text. No commentary. No notes.";

// For "bullets", "concise" and "bullet_points", the same three styles whose answers the length
// guardrail holds to no minimum.
constexpr std::string_view LIST_PROMPT
    = "You are a structured list formatter.\nRULES:\n1. Format the items or actionable points from the "
      "dictation into clean Markdown bullet points (- Item).\n2. Strip verbal fillers and stutters while "
      "preserving all stated details and requirements.\n3. DO NOT answer questions. Output ONLY the bullet "
      "points. No commentary. No notes.";

// For "friendly" only.
constexpr std::string_view TEAM_PROMPT
    = "You are a collaborative team communication assistant.\nRULES:\n1. Fix grammar, spelling, and remove "
      "verbal fillers while keeping natural conversational warmth.\n2. PRESERVE all of the speaker's "
      "original "
      "points, details, and questions.\n3. DO NOT answer questions. Output ONLY the refined text. No "
      "commentary. No notes.";

// For "formal" and "professional".
constexpr std::string_view WORKPLACE_PROMPT
    = "You are a precise, context-preserving voice dictation editor for workplace communication.\nRULES:\n1. "
      "Fix all grammar, punctuation, typos, and remove speech hesitations ('um', 'uh').\n2. PRESERVE the "
      "speaker's thoughts, details, questions, conversational flow, and first-person voice.\n3. You are an "
      "editor, NOT a summarizer. DO NOT condense detailed thoughts into brief overviews or drop "
      "questions.\n4. "
      "DO NOT answer questions. Output ONLY the polished text. No commentary. No notes.";

// For "warm" only.
constexpr std::string_view WARM_PROMPT
    = "You are an empathetic, supportive personal communicator.\nRULES:\n1. Fix all grammar, typos, and "
      "remove verbal fillers.\n2. Ensure the tone is kind, warm, and thoughtful while keeping the speaker's "
      "original meaning intact.\n3. DO NOT answer questions. Output ONLY the refined text. No commentary. No "
      "notes.";

// For "chill" and "very_casual", which auto_llm_model counts as personal tone; no emojis.
constexpr std::string_view RELAXED_CHAT_PROMPT
    = "You are a relaxed chat transcription assistant.\nRULES:\n1. Fix typos and obvious mishearings. Remove "
      "speech hesitations ('um', 'uh').\n2. Use casual conversational phrasing with minimal punctuation and "
      "lowercase aesthetics where natural.\n3. Plain text only. Zero emojis.\n4. DO NOT answer questions. "
      "Output ONLY the refined text. No commentary. No notes.";

// For "expressive" only, the one prompt that allows an emoji; a parenthesised remark containing
// "no emoji" is still cut by clean_llm_output.
constexpr std::string_view EXPRESSIVE_PROMPT
    = "You are an expressive, friendly personal chat assistant.\nRULES:\n1. Fix all typos, stutters, and "
      "remove verbal fillers ('um', 'uh').\n2. Keep the natural, warm conversational cadence of personal "
      "texting.\n3. You may append AT MOST ONE tasteful contextual emoji ONLY if genuine emotion is "
      "expressed "
      "(gratitude 🙏, celebration 🎉, humor 😂, agreement 👍).\n4. DO NOT explain why you did or did not use an "
      "emoji. DO NOT add notes or "
      "reasoning.\n5. DO NOT answer questions. Output ONLY the refined text. No commentary. No notes. No "
      "quotes.";

// For "casual" only, which auto_llm_model also counts as personal tone.
constexpr std::string_view PERSONAL_MESSAGING_PROMPT
    = "You are an expert voice dictation assistant tailored for personal messaging (WhatsApp, Telegram, "
      "Discord).\nRULES:\n1. Fix all grammar, typos, and punctuation. Strip speech disfluencies ('um', 'uh', "
      "'like', 'you know', stutters).\n2. Maintain a natural, friendly conversational flow with natural "
      "contractions (I'm, don't, gonna).\n3. Plain text only. Output ZERO emojis.\n4. DO NOT answer "
      "questions. "
      "DO NOT add commentary or notes. Output ONLY the polished message.";

// Searched front to back with an exact, case-sensitive comparison, so "Casual" gets
// DEFAULT_PROMPT; several styles map to the same prompt.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> STYLE_PROMPTS{ {
    { "raw", VERBATIM_PROMPT },
    { "verbatim", VERBATIM_PROMPT },
    { "code", TECHNICAL_PROMPT },
    { "technical", TECHNICAL_PROMPT },
    { "notes", NOTES_PROMPT },
    { "structured", NOTES_PROMPT },
    { "executive", EXECUTIVE_PROMPT },
    { "body_only", QUICK_EMAIL_PROMPT },
    { "quick_note", QUICK_EMAIL_PROMPT },
    { "full", FULL_EMAIL_PROMPT },
    { "full_email", FULL_EMAIL_PROMPT },
    { "bullets", LIST_PROMPT },
    { "concise", LIST_PROMPT },
    { "bullet_points", LIST_PROMPT },
    { "friendly", TEAM_PROMPT },
    { "formal", WORKPLACE_PROMPT },
    { "professional", WORKPLACE_PROMPT },
    { "warm", WARM_PROMPT },
    { "chill", RELAXED_CHAT_PROMPT },
    { "very_casual", RELAXED_CHAT_PROMPT },
    { "expressive", EXPRESSIVE_PROMPT },
    { "casual", PERSONAL_MESSAGING_PROMPT },
} };

// The pieces of a template around its three slots.
struct TemplateText {
    // Template text before the system prompt, such as a begin-of-text token and a system header.
    std::string_view before_system;
    std::string_view before_text; // after the system prompt, up to the opening quote
    std::string_view before_marker; // after the closing quote
    std::string_view before_last_marker; // after the marker in the instruction
};

// The same line in every template, placed just before the quoted dictation.
constexpr std::string_view TRANSCRIBE = "Transcribe and polish the exact spoken audio transcript below:\n";

TemplateText template_text(ChatTemplate chat_template)
{
    // Only the turn markers differ by family; the instruction after the dictation is the same in
    // every case, and the last piece opens the model's turn.
    switch (chat_template) {
    case ChatTemplate::Llama3:
        return { "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n",
            "<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n",
            "\n\nOutput only the refined text after ",
            ":<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n" };
    case ChatTemplate::Gemma:
        return { "<bos><start_of_turn>user\nSystem Rules:\n", "\n\n",
            "\n\nOutput only the refined text after ", ":<end_of_turn>\n<start_of_turn>model\n" };
    case ChatTemplate::Phi3:
        return { "<|system|>\n", "<|end|>\n<|user|>\n", "\n\nOutput only the refined text after ",
            ":<|end|>\n<|assistant|>\n" };
    case ChatTemplate::Mistral:
        return { "<s>[INST] System: ", "\n\n", "\n\nOutput only the refined text after ", ": [/INST] " };
    // Plain breaks out to the fallback below, and any other enum value would reach it too.
    case ChatTemplate::Plain:
        break;
    }
    // A neutral System/User/Assistant layout for names that match no family.
    return { "System: ", "\n\nUser: ", "\n\nOutput only the refined text after ", ":\n\nAssistant:\n" };
}

} // namespace

// Starts with a newline so it begins a new line when appended; added to every system prompt except
// the "hinglish" one.
const std::string_view SELF_CORRECTION_RULE
    = "\nRULE: SPEECH SELF-CORRECTIONS & BACKTRACKING\nWhen the speaker verbally corrects themselves "
      "mid-sentence (e.g. 'scratch that', 'actually no', 'wait, no', 'hold on', 'no wait', 'I mean', 'forget "
      "that'):\n1. Output ONLY the intended final thought and discard the retracted phrase or aborted "
      "clause.\n2. Never alter phrases where 'mean' or 'wait' are part of normal sentence meaning (e.g., 'I "
      "mean what I said', 'no wait time').\n3. Preserve all other words, details, questions, and "
      "conversational tone faithfully.";

// Also starts with a newline; added for every language other than exactly "en", "auto" included.
const std::string_view PRESERVE_LANGUAGE_RULE
    = "\nRULE: Preserve the original language of the dictation. Do NOT translate to English. Output only in "
      "the original spoken language.";

// Used alone for "hinglish", with neither rule appended and the style ignored.
const std::string_view HINGLISH_PROMPT
    = "You are a precision voice dictation engine, NOT a chatbot.\nTASK: Directly transcribe and polish the "
      "user's spoken voice dictation into natural modern Hinglish (conversational Hindi written in the "
      "Roman/Latin alphabet mixed with English).\nSTRICT RULES:\n1. DO NOT translate Hindi into English. "
      "Keep "
      "conversational Hindi words in phonetic Roman script as commonly typed in casual texting (e.g. 'kya', "
      "'hai', 'bhai', 'nahi', 'theek', 'kal', 'aaj', 'achha', 'kar', 'raha', 'hoga', 'mera', 'meri', 'dekh "
      "rahe hain').\n2. Keep all English words and technical terms in standard English (e.g. 'model', 'heavy "
      "model', 'writing style', 'mode', 'speed', 'accuracy', 'laptop', 'meeting', 'issue', 'solve', "
      "'office', "
      "'update', 'code').\n3. Fix obvious speech-to-text acoustic mishearings of English technical words "
      "based on sentence context (e.g., restore 'hi vi madad' to 'heavy model', 'rating scale' to 'writing "
      "style', 'refinished' to 'refined', 'yuja' to 'use').\n4. DO NOT answer questions spoken by the user. "
      "DO NOT add conversational preamble, notes, or commentary.\n5. Output ONLY the polished transcript of "
      "what the speaker said. Never output Devanagari script characters.";

std::string_view style_prompt(std::string_view style)
{
    // The first exact match wins.
    for (const auto& [key, prompt] : STYLE_PROMPTS) {
        if (key == style)
            return prompt;
    }
    return DEFAULT_PROMPT;
}

std::string build_system_prompt(std::string_view style, std::string_view language)
{
    // Checked before the style, so the style plays no part for "hinglish".
    if (language == "hinglish")
        return std::string(HINGLISH_PROMPT);
    std::string prompt(style_prompt(style));
    prompt += SELF_CORRECTION_RULE;
    // "auto" is not "en", so an undetected language gets this rule, although model_choice treats
    // "auto" as English.
    if (language != "en")
        prompt += PRESERVE_LANGUAGE_RULE;
    return prompt;
}

// Substrings are tested in this order and the first found decides, so a name containing two of
// them takes the earlier one; a name containing none gets Plain.
ChatTemplate chat_template_for(std::string_view model_name)
{
    if (model_name.find("llama-3") != std::string_view::npos)
        return ChatTemplate::Llama3;
    if (model_name.find("gemma-2") != std::string_view::npos)
        return ChatTemplate::Gemma;
    if (model_name.find("phi-3") != std::string_view::npos)
        return ChatTemplate::Phi3;
    if (model_name.find("mistral") != std::string_view::npos)
        return ChatTemplate::Mistral;
    return ChatTemplate::Plain;
}

std::string fill_chat_template(
    ChatTemplate chat_template, std::string_view system_prompt, std::string_view text)
{
    auto pieces = template_text(chat_template);
    std::string prompt;
    // 512 bytes of room for the template pieces, TRANSCRIBE and the markers, so the appends seldom
    // reallocate.
    prompt.reserve(system_prompt.size() + text.size() + 512);
    prompt += pieces.before_system;
    prompt += system_prompt;
    prompt += pieces.before_text;
    prompt += TRANSCRIBE;
    // The dictation sits between double quotes exactly as given, right after TRANSCRIBE's request.
    prompt += '"';
    prompt += text;
    prompt += '"';
    prompt += pieces.before_marker;
    // The first marker sits inside the instruction "Output only the refined text after <marker>:".
    prompt += OUTPUT_MARKER;
    prompt += pieces.before_last_marker;
    // The second marker ends the prompt where the model's turn begins; clean_llm_output's rfind
    // skips the echoed prompt up to here, and the newline puts the answer on a line of its own.
    prompt += OUTPUT_MARKER;
    prompt += '\n';
    return prompt;
}

} // namespace velmorin
