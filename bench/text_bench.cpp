// Clean-up and transliteration of one long dictation (500 words), as the transcription
// thread runs them after each recording.

#include "modules/transliterate/hinglish.h"
#include "modules/whisper/transcript_cleanup.h"

#include <benchmark/benchmark.h>
#include <string>
#include <string_view>
#include <vector>

using namespace velmorin;

namespace {

// Words cycled until the transcript holds `count` of them.
std::string transcript_of(const std::vector<std::string_view>& words, std::size_t count)
{
    // Words are joined by single spaces with none at either end; with 24 words and a count of 500,
    // the list runs 20 times and then its first 20 words again.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += words[i % words.size()];
    }
    return text;
}

const std::string& english_transcript()
{
    // Built once, on first call, and reused by every later iteration and benchmark.
    static const std::string text
        = transcript_of({ "um,", "so", "the", "the", "meeting", "[BLANK_AUDIO]", "with", "vel", "morin",
                            "went", "uh", "really", "well,", "and", "er", "we", "agreed", "on", "the", "plan",
                            "(laughter)", "for", "next", "week." },
            500);
    return text;
}

const std::string& hindi_transcript()
{
    // Twenty-two Devanagari words, cycled the same way to 500.
    static const std::string text
        = transcript_of({ "नमस्ते", "दोस्त,", "आज", "की", "मीटिंग", "बहुत", "अच्छी", "रही।", "हमने", "प्रोजेक्ट", "के",
                            "बारे", "में", "बात", "की", "और", "कल", "फिर", "मिलेंगे", "तो", "ठीक", "है?" },
            500);
    return text;
}

// Times the cleanup of the 500-word English transcript alone.
void BM_CleanTranscript(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(clean_transcript(english_transcript()));
}
BENCHMARK(BM_CleanTranscript);

void BM_TransliterateToHinglish(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(transliterate_to_hinglish(hindi_transcript()));
}
BENCHMARK(BM_TransliterateToHinglish);

// The "hinglish" road: transliterated first, then cleaned.
void BM_HinglishTranscript(benchmark::State& state)
{
    // The two steps are timed together, so their sum can be set beside the two benchmarks above.
    for (auto _ : state)
        benchmark::DoNotOptimize(clean_transcript(transliterate_to_hinglish(hindi_transcript())));
}
BENCHMARK(BM_HinglishTranscript);

// Text without Devanagari passes through untouched.
void BM_TransliterateLatinOnly(benchmark::State& state)
{
    // Uses the same English transcript as BM_CleanTranscript, so the input size matches that
    // benchmark's.
    for (auto _ : state)
        benchmark::DoNotOptimize(transliterate_to_hinglish(english_transcript()));
}
BENCHMARK(BM_TransliterateLatinOnly);

} // namespace
