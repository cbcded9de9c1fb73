/*
 * Checks the engine helpers that need no process: parse_engine_output flattening the engine's
 * standard output into one line, prompt_repeat_key, engine_failure_message picking a user message
 * from standard error, whisper_arguments building the command line, and the GPU and run time
 * limits. Each test walks a table of inputs and expected results, naming the failing input in the
 * message.
 */
#include "modules/whisper/engine_output.h"
#include "modules/whisper/speech_engine.h"
#include "modules/whisper/whisper_command.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace std::chrono_literals;

// Line breaks become spaces and the ends are trimmed, including a wide space (U+2003), but a lone
// carriage return stays and two newlines give two spaces. A tag is removed only in the
// two-digit-minute form, along with the spaces after it. An invalid byte such as 0xff becomes
// U+FFFD.
TEST(EngineOutput, BecomesOneLineWithoutTimestampTags)
{
    struct Case {
        std::string output;
        std::string text;
    };
    const Case cases[] = {
        { "\r\n first line\r\nsecond line\n", "first line second line" },
        { "[00:01.000 --> 00:04.000]  word", "word" },
        { " [00:00.000 --> 00:02.500]   one\n[00:02.500 --> 00:04.000] two\n", "one two" },
        { "a\rb\n\nc", "a\rb  c" },
        { "  \t\n", "" },
        { "bad \xff byte", "bad \xEF\xBF\xBD byte" },
        { "\xE2\x80\x83wide space\xE2\x80\x83", "wide space" },
        { "[1:00.000 --> 00:02.000] kept", "[1:00.000 --> 00:02.000] kept" },
        { "नमस्ते दुनिया\n", "नमस्ते दुनिया" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_engine_output(c.output), c.text) << c.output;
}

// Case folding is Unicode-aware: "ΣΑΣ" gives "σασ" with no final sigma, "İ" gives an i with a
// combining dot, and ½ and ७ are kept as numbers.
TEST(EngineOutput, PromptRepeatKeyKeepsLettersAndDigitsInLowerCase)
{
    EXPECT_EQ(prompt_repeat_key("Hello, World 42!"), "helloworld42");
    EXPECT_EQ(prompt_repeat_key("ΣΑΣ. İ ½ ७"), "σασi̇½७");
    // Vowel signs are alphabetic, the virama is not.
    EXPECT_EQ(prompt_repeat_key("नमस्ते, भाई"), "नमसतेभाई");
    // Input with only punctuation and spaces yields an empty key.
    EXPECT_EQ(prompt_repeat_key(" ... "), "");
}

// A model that cannot be opened or loaded, or that is loaded as empty, gives MODEL_UNAVAILABLE
// even when CUDA is named. Loading lines alone or a failed memory allocation give
// TRANSCRIPTION_FAILED. The CUDA lines shown give GPU_MEMORY_FULL, while lower-case "cuda failure"
// does not.
TEST(EngineOutput, FailureMessageFollowsStandardErrorInOrder)
{
    struct Case {
        std::string error_output;
        std::string message;
    };
    // What whisper-cli prints whenever it loads a model, and what it adds when it cannot.
    const std::string loading = "whisper_init_from_file_with_params_no_state: loading model from 'm.bin'\n"
                                "whisper_model_load: loading model\n";
    const Case cases[] = {
        { "whisper_init: failed to open 'x' (CUDA)", MODEL_UNAVAILABLE },
        { loading
                + "whisper_model_load: invalid model data (bad magic)\n"
                  "whisper_init_with_params_no_state: failed to load model\n"
                  "error: failed to initialize whisper context\n",
            MODEL_UNAVAILABLE },
        { loading
                + "whisper_model_load: WARN no tensors loaded from model file - assuming empty model for "
                  "testing\n",
            MODEL_UNAVAILABLE },
        { loading, TRANSCRIPTION_FAILED },
        { loading + "whisper_init_state: failed to allocate memory for the kv cache\n",
            TRANSCRIPTION_FAILED },
        { "CUDA error: out of memory", GPU_MEMORY_FULL },
        { "cudaMalloc: out of memory", GPU_MEMORY_FULL },
        { "ggml_cuda_init: CUDA driver too old", GPU_MEMORY_FULL },
        { "Model not loaded", TRANSCRIPTION_FAILED },
        { "cuda failure", TRANSCRIPTION_FAILED },
        { "", TRANSCRIPTION_FAILED },
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_failure_message(c.error_output), c.message) << c.error_output;
}

// The command always starts "-m model -f wav -l". "hinglish" and "hi_to_en" both pass "hi", and
// only hi_to_en adds -tr. A --prompt appears only for languages with an initial prompt, so "de"
// and "Auto" get none. "-nfa" is always present, and "-ng" is added only when use_gpu is false.
TEST(WhisperCommand, ArgumentsPerLanguageAndMode)
{
    const std::string english_prompt(initial_prompt("en"));
    const std::string hinglish_prompt(initial_prompt("hinglish"));
    // Must equal initial_prompt("hi_to_en"), since that is what the inputs below carry.
    const std::string translate_prompt
        = "Translate the following spoken Hindi into natural, fluent English sentences.";
    using Arguments = std::vector<std::string>;
    struct Case {
        std::string language;
        bool use_gpu;
        Arguments tail; // after "-m M -f W -l"
    };
    const Case cases[] = {
        { "en", false, { "en", "-nt", "-t", "4", "--prompt", english_prompt, "-nfa", "-ng" } },
        { "auto", true, { "auto", "-nt", "-t", "4", "--prompt", english_prompt, "-nfa" } },
        { "hinglish", false, { "hi", "-nt", "-t", "4", "--prompt", hinglish_prompt, "-nfa", "-ng" } },
        { "hi_to_en", true, { "hi", "-nt", "-t", "4", "--prompt", translate_prompt, "-tr", "-nfa" } },
        { "de", false, { "de", "-nt", "-t", "4", "-nfa", "-ng" } },
        { "Auto", false, { "Auto", "-nt", "-t", "4", "-nfa", "-ng" } },
    };
    for (const auto& c : cases) {
        WhisperCommandInputs inputs{ "/d/ggml-small.bin", "/t/a.wav", "4",
            std::string(initial_prompt(c.language)), c.language, c.use_gpu };
        Arguments expected = { "-m", "/d/ggml-small.bin", "-f", "/t/a.wav", "-l" };
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(whisper_arguments(inputs), expected) << c.language;
    }
    // A model path that is not valid UTF-8 comes out as an empty argument rather than its raw
    // bytes.
    WhisperCommandInputs bad_path{ "/d/\xff.bin", "/t/a.wav", "2", "", "en", false };
    EXPECT_EQ(whisper_arguments(bad_path)[1], "");

    // The thread count is one digit character, from '2' to '6'.
    auto threads = engine_thread_count();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_GE(threads[0], '2');
    EXPECT_LE(threads[0], '6');
}

// The GPU limit grows with both model size and speech length, e.g. small gives 18 s for 10 s of
// speech and 24 s for 20 s, while medium gives 25 s and 45 s for 10 s and 30 s.
TEST(SpeechEngineLimits, GpuLimitByModelSizeAndRunLimit)
{
    struct Case {
        std::string model_size;
        double seconds;
        std::chrono::seconds limit;
    };
    const Case cases[] = {
        { "small", 20, 24s },
        { "small", 10, 18s },
        { "medium", 10, 25s },
        { "medium", 30, 45s },
        { "large-v3", 0.5, 35s },
        { "large-v3", 40.4, 80s },
        { "tiny", 30.9, 30s },
        { "base", 1, 12s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpu_time_limit(c.model_size, c.seconds), c.limit) << c.model_size << " " << c.seconds;

    // Speech of 0 s and 12 s both give 120 s, while 30.5 s gives 305 s.
    EXPECT_EQ(engine_run_limit(0), 120s);
    EXPECT_EQ(engine_run_limit(12), 120s);
    EXPECT_EQ(engine_run_limit(30.5), 305s);
}
