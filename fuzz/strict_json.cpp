// The two strict JSON readers on any text: what either accepts, nlohmann's own parser accepts
// too, with the same value.

#include "common/strict_json.h"

#include "fuzz_input.h"
#include "modules/settings/stored_json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = fuzzing::input_text(data, size);
    auto plain = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    for (auto refused : { DuplicateKeys::RefusedEverywhere, DuplicateKeys::RefusedAtTopLevel }) {
        auto strict = parse_json_without_duplicate_keys(text, refused);
        if (strict && (plain.is_discarded() || nlohmann::json(*strict) != plain))
            std::abort();
    }
    auto stored = parse_stored_json(text);
    if (stored && (plain.is_discarded() || stored->value != plain))
        std::abort();
    return 0;
}
