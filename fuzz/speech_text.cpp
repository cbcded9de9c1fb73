// The speech engine's output as a dictation takes it: the output read into one line, the
// Devanagari turned Roman (the Hinglish choice), then the clean-up. Also the failure message
// chosen from the engine's error output, and the prompt-repeat key.

#include "fuzz_input.h"
#include "modules/transliterate/hinglish.h"
#include "modules/whisper/engine_output.h"
#include "modules/whisper/transcript_cleanup.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view output = fuzzing::input_text(data, size);
    std::string line = parse_engine_output(output);
    (void)prompt_repeat_key(line);
    (void)engine_failure_message(output);
    for (const std::string& text : { line, transliterate_to_hinglish(line) }) {
        CleanedTranscript cleaned = clean_transcript(text);
        // Single spaces between words and none around them.
        const std::string& result = cleaned.text;
        if (!result.empty() && (result.front() == ' ' || result.back() == ' '))
            std::abort();
        if (result.find("  ") != std::string::npos)
            std::abort();
    }
    return 0;
}
