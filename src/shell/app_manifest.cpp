/*
 * Finds declared windows by label, parses the declared version text into three numbers, and builds
 * the AppManifest that generate_app_context returns. That manifest holds pointers to the declared
 * manifest, the access rules and the asset table rather than copies, so each of them must outlive
 * it.
 */
#include "shell/app_manifest.h"

#include <charconv>

namespace velmorin {

const WindowDefinition* AppManifest::window(std::string_view label) const
{
    // A linear scan that returns the first window with this label; the pointer points into the
    // declared windows span.
    for (const auto& definition : declared->windows) {
        if (definition.label == label)
            return &definition;
    }
    return nullptr;
}

std::string_view app_version()
{
    return declared_manifest().version;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    std::uint64_t parts[3]{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // A part with no digits, or one too large for 64 bits, fails the whole text; "1.2.3" gives
        // {1, 2, 3}.
        auto [next, error] = std::from_chars(at, end, parts[i]);
        if (error != std::errc() || next == at)
            return Error{ "invalid version " + std::string(text) };
        at = next;
        if (i < 2) {
            // The first two parts must each be followed by a dot: "1.2" fails here, with at == end
            // after the 2.
            if (at == end || *at != '.')
                return Error{ "invalid version " + std::string(text) };
            ++at;
        }
    }
    // Nothing may follow the third part, so "1.2.3-beta" fails.
    if (at != end)
        return Error{ "invalid version " + std::string(text) };
    return SemanticVersion{ parts[0], parts[1], parts[2] };
}

Result<AppManifest> generate_app_context(const EmbeddedAssetTable& assets)
{
    const auto& declared = declared_manifest();
    auto version = parse_semantic_version(declared.version);
    if (!version)
        return version.error();
    return AppManifest{ &declared, *version, &ui_access_rules(), &assets };
}

} // namespace velmorin
