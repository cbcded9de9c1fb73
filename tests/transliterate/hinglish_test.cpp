#include "modules/transliterate/hinglish.h"

#include <gtest/gtest.h>
#include <set>

using namespace velmorin;

TEST(Hinglish, TransliteratesWordsAndLetters)
{
    struct Case {
        std::string_view devanagari;
        std::string_view roman;
    };
    const Case cases[] = {
        { "hello   world", "hello   world" },
        { "  plain\ttext \n", "  plain\ttext \n" },
        { "नमस्ते दोस्त, क्या हाल है?", "namaste dost, kya hal hai?" },
        { "कमल", "kamal" },
        { "रंग", "rng" },
        { "हिंदी", "hindi" },
        { "मैं ठीक हूँ", "main theek hoon" },
        { "(नमस्ते!)", "(namaste!)" },
        { "है।", "hai।" },
        { "२४", "२४" },
        { "hello है", "hello hai" },
        { "  है  ", "hai" },
        { "a\u00A0\u00A0है\n\nb", "a hai b" },
        { "क्ष", "ksh" },
        { "श्री", "shri" },
        { "ऋषि", "rishi" },
        // The nukta: precomposed letters are in the table, a base letter plus U+093C is not combined.
        { "\u095B", "z" },
        { "\u091C\u093C", "ja\u093C" },
        { "\u0925\u094B\u0921\u093C\u093E", "thoda" },
        { "\u0925\u094B\u095C\u093E", "thoda" },
        { "ॐ", "ॐ" },
        // Signs outside the vowel-sign table give the consonant its "a" and are copied.
        { "डॉक्टर", "daॉktar" },
        { "दुःख", "duhkh" },
        { "कॉल ऑफिस", "call office" },
        { "कहां", "kahan" },
        { "कहाँ", "kahan" },
        // Control characters inside the word are dropped; outside it they stay.
        { "क\u0001म", "kam" },
        { "abc-है", "abc-hai" },
        { "ok123 है", "ok123 hai" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.devanagari));
        EXPECT_EQ(transliterate_to_hinglish(c.devanagari), c.roman);
    }
}

TEST(Hinglish, WordTableKeysAreUnique)
{
    std::set<std::string_view> keys;
    for (const auto& word : TRANSLIT_WORDS)
        EXPECT_TRUE(keys.insert(word.devanagari).second) << word.devanagari;
}
