#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velmorin {

struct TranslitWord {
    std::string_view devanagari;
    std::string_view roman;
};

// Common Hindi words and how Hinglish writers spell them. Looked up by exact code points.
extern const std::array<TranslitWord, 103> TRANSLIT_WORDS;

// Hindi in Devanagari to Roman-script Hinglish: table words first, every other Devanagari
// word letter by letter. Text without Devanagari comes back unchanged, byte for byte;
// otherwise words are rejoined with single spaces.
std::string transliterate_to_hinglish(std::string_view text);

} // namespace velmorin
