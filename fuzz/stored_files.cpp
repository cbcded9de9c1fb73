// The program's own files as a hand edit or a half-written save may leave them: config.json,
// stats.json and model_licences.json through the functions that read each, and the older
// history.json through its import. The first byte picks the file. What a reader accepts must
// also survive being written and read again unchanged.

#include "fuzz_input.h"
#include "modules/db/history_import.h"
#include "modules/models/model_licences.h"
#include "modules/settings/app_config.h"
#include "modules/settings/app_stats.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmorin;

namespace {

// Text written from a record read back, then written again: the same text.
template <typename Read, typename Write> void round_trip(std::string_view text, Read read, Write write)
{
    auto first = read(text);
    if (!first)
        return;
    auto written = write(*first);
    auto second = read(written);
    if (!second || write(*second) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text = fuzzing::input_text(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        round_trip(text, parse_config_text, config_json_text);
        break;
    case 1:
        round_trip(text, parse_stats_text, stats_json_text);
        break;
    case 2: {
        auto record = parse_licences(text);
        if (parse_licences(licences_text(record)).accepted != record.accepted)
            std::abort();
        break;
    }
    case 3:
        (void)parse_history_json(text);
        break;
    }
    return 0;
}
