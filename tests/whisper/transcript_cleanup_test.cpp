#include "modules/whisper/transcript_cleanup.h"

#include <gtest/gtest.h>

using namespace velmorin;

TEST(TranscriptCleanup, CleansTextsAndCountsEveryFix)
{
    struct Case {
        std::string_view input;
        std::string_view text;
        std::uint64_t fixes;
    };
    const Case cases[] = {
        { " \t\n\u3000 ", "", 0 },
        { "[BLANK_AUDIO]", "", 1 },
        { "hello [music] world", "Hello world.", 3 },
        { "(Laughter) (SILENCE) [silence] ok.", "Ok.", 4 },
        { "the the the cat", "The cat.", 4 },
        { "Hello, hello! there", "Hello, there.", 2 },
        { "- - ok", "- - ok.", 1 },
        // The filler match ends before a comma followed by a space...
        { "Um, I think so", ", I think so.", 2 },
        // ...and takes the comma along when a word follows at once.
        { "um,so", "So.", 3 },
        { "hmm", "Hmm.", 2 },
        { "er uh ah hm well", "Well.", 6 },
        { "vel morin is great", "Velmorin is great.", 2 },
        { "VEL MORIN", "Velmorin.", 2 },
        { "vel  morin", "Vel morin.", 2 },
        // No word boundaries around the name: it is fixed inside longer words too.
        { "I use xvel morinx daily", "I use xVelmorinx daily.", 2 },
        { "Really?", "Really?", 0 },
        { "Wow!", "Wow!", 0 },
        { "नमस्ते दोस्त।", "नमस्ते दोस्त।.", 1 },
        { "ßig", "SSig.", 2 },
        // Devanagari vowel signs are word characters: the filler goes only as a word of its own.
        { "तो मैं आया", "मैं आया.", 2 },
        { "तोता", "तोता.", 1 },
        { "मतलब, हम्म ठीक है", ", ठीक है.", 3 },
        // A zero-width space is no word character, so the filler before it is a word of its own.
        { "um\u200B so", "\u200B so.", 2 },
        // A closing capital sigma compares as the final sigma.
        { "\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3.", 2 },
        { "Straße STRASSE", "Straße STRASSE.", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        CleanedTranscript cleaned = clean_transcript(c.input);
        EXPECT_EQ(cleaned.text, c.text);
        EXPECT_EQ(cleaned.fixes, c.fixes);
    }
}
