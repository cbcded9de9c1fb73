// The update document as the release site serves it, after a first line with the running
// program's version. A release offered is newer by semantic-version precedence and has an
// HTTPS package; precedence itself is a consistent order.

#include "shell/updater/update_document.h"

#include "common/json.h"
#include "fuzz_input.h"
#include "shell/updater/release_version.h"

#include <cstdint>
#include <cstdlib>

using namespace velmorin;

namespace {

void check_order(const ReleaseVersion& a, const ReleaseVersion& b)
{
    if (compare_release_versions(a, a) != 0 || compare_release_versions(b, b) != 0)
        std::abort();
    int forward = compare_release_versions(a, b);
    int backward = compare_release_versions(b, a);
    if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzzing::input_text(data, size);
    std::string_view running = fuzzing::next_line(input);
    std::string_view document = input;

    auto current = parse_release_version(running);
    auto release = read_update_document(document, running);
    if (release && *release) {
        auto offered = parse_release_version((*release)->version);
        if (!current || !offered || compare_release_versions(*offered, *current) <= 0
            || !(*release)->url.starts_with("https://"))
            std::abort();
    }

    Json parsed = Json::parse(document, nullptr, false);
    if (!current || !parsed.is_object() || !parsed.contains("version") || !parsed["version"].is_string())
        return 0;
    if (auto other = parse_release_version(parsed["version"].get<std::string>()))
        check_order(*current, *other);
    return 0;
}
