#pragma once

// Versions of releases, ordered by semantic-versioning precedence (semver.org 2.0.0, item 11).

#include "common/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated pre-release identifiers; empty for a release. Build metadata is dropped:
    // it takes no part in precedence.
    std::vector<std::string> pre_release;
};

// "1.2.0", "1.2.0-beta.2", "1.2.0+build.5"; a leading "v" is not part of a version.
Result<ReleaseVersion> parse_release_version(std::string_view text);

// Negative, zero or positive as a orders before, equal to or after b.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

} // namespace velmorin
