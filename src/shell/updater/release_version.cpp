/*
 * Parses version text into a ReleaseVersion and orders two versions by semantic-versioning
 * precedence. parse_release_version removes build metadata at the first '+', then pre-release
 * identifiers at the first '-', and reads what remains as exactly three numbers. The helpers above
 * check each part. compare_release_versions compares the three numbers, then the pre-release lists
 * identifier by identifier through compare_identifiers.
 */
#include "shell/updater/release_version.h"

#include <algorithm>
#include <charconv>

namespace velmorin {

namespace {

bool is_numeric(std::string_view text)
{
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string_view> split_dots(std::string_view text)
{
    // Empty text or adjacent dots give empty parts, which is_identifier then rejects: "1..2"
    // splits into "1", "", "2".
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

// Numeric, without leading zeros (semver item 2).
bool read_number(std::string_view text, std::uint64_t& number)
{
    if (!is_numeric(text) || (text.size() > 1 && text[0] == '0'))
        return false;
    // from_chars fails past the uint64 range, so an overflowing number makes the version invalid.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

int compare_identifiers(std::string_view a, std::string_view b)
{
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    // Parsing rejects leading zeros, so a longer digit string is the larger number, and equal
    // lengths compare like numbers with no conversion that could overflow: "10" against "9" gives
    // 1.
    if (a_numeric && b_numeric) {
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    // Numeric identifiers have lower precedence than alphanumeric ones.
    if (a_numeric != b_numeric)
        return a_numeric ? -1 : 1;
    // This is plain byte order, so uppercase letters sort before lowercase: "Beta" precedes
    // "alpha".
    return a.compare(b);
}

} // namespace

Result<ReleaseVersion> parse_release_version(std::string_view text)
{
    const Error invalid{ "invalid version \"" + std::string(text) + "\"" };
    std::string_view rest = text;
    // Only the first '+' splits; a second one lands inside a metadata part and fails
    // is_identifier.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto part : split_dots(rest.substr(plus + 1))) {
            if (!is_identifier(part))
                return invalid;
        }
        rest = rest.substr(0, plus);
    }
    ReleaseVersion version;
    // The dash is searched only in what precedes '+', and only the first one splits, so
    // "1.0.0-x-y" has the single identifier "x-y".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split_dots(rest.substr(dash + 1))) {
            if (!is_identifier(part) || (is_numeric(part) && part.size() > 1 && part[0] == '0'))
                return invalid;
            version.pre_release.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split_dots(rest);
    // "v1.2.0" fails here, since "v1" is not numeric.
    if (core.size() != 3 || !read_number(core[0], version.major) || !read_number(core[1], version.minor)
        || !read_number(core[2], version.patch))
        return invalid;
    return version;
}

int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    // A pre-release orders before its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
    // Example: "beta.2" against "beta.11" ties on "beta", then 2 < 11 gives -1. "alpha" against
    // "alpha.1" ties on every shared identifier, and the shorter list orders first.
    const auto shared = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
            return order < 0 ? -1 : 1;
    }
    if (a.pre_release.size() == b.pre_release.size())
        return 0;
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

} // namespace velmorin
