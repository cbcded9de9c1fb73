/*
 * Tests parse_release_version and compare_release_versions against semantic versioning: precedence
 * including pre-release identifiers, build metadata ignored, and malformed text refused.
 */
#include "shell/updater/release_version.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

TEST(ReleaseVersion, OrdersByPrecedenceWithPreReleases)
{
    // Each orders before the next; build metadata takes no part.
    const char* ordered[]
        = { "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
              "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.9-rc.1", "1.1.9", "1.1.10", "1.2.0-0", "1.2.0", "10.0.0" };
    // Each adjacent pair is compared both ways. The pair beta.2 and beta.11 shows that numeric
    // identifiers compare as numbers, not as text.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse_release_version(ordered[i]);
        auto b = parse_release_version(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
        EXPECT_LT(compare_release_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare_release_versions(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    EXPECT_EQ(
        compare_release_versions(*parse_release_version("1.2.0+a"), *parse_release_version("1.2.0+b")), 0);
}

TEST(ReleaseVersion, RefusesWhatIsNotASemanticVersion)
{
    // Covers too few or too many parts, a "v" prefix, leading zeros in numeric parts, empty
    // identifiers or metadata, a non-numeric part and an invalid character.
    for (const char* text : { "", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
             "1.2.3+", "1.2.x", "1.2.3-beta!" })
        EXPECT_FALSE(parse_release_version(text)) << text;
}

} // namespace
