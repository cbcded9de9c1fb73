#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmorin {

struct CleanedTranscript {
    std::string text;
    // Everything changed: tags and fillers removed, name fixes, repeated words dropped,
    // the capital and the full stop. Reaches the statistics as fixes.
    std::uint64_t fixes = 0;
};

// Tidies the speech engine's text: removes noise tags and spoken fillers, fixes how the
// product's name was written, drops a word said twice in a row, starts with a capital and
// ends with a full stop. The result has single spaces between words and none around them.
CleanedTranscript clean_transcript(std::string_view text);

} // namespace velmorin
