/*
 * Checks trusted_comment_names_file: a comment names the package only when one of its
 * tab-separated fields is exactly file: followed by the name. A longer or prefixed name does not
 * count, and neither does a space as separator, another field name or case, or a trailing carriage
 * return; empty fields around the match do no harm.
 */
#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

TEST(TrustedComment, NamesAFileOnlyByAWholeField)
{
    struct Case {
        std::string comment;
        bool names_it;
    };
    // Whether each comment names velmorin-1.2.0.tar.gz.
    const Case cases[] = {
        { "timestamp:1750000000\tfile:velmorin-1.2.0.tar.gz\thashed", true },
        { "timestamp:1750000000\tfile:velmorin-1.2.0.tar.gz", true },
        { "file:velmorin-1.2.0.tar.gz", true },
        { "timestamp:1750000000\t\tfile:velmorin-1.2.0.tar.gz\t", true },
        { "timestamp:1750000000\tfile:velmorin-11.2.0.tar.gz\thashed", false },
        { "timestamp:1750000000\tfile:velmorin-1.2.0.tar.gz.old\thashed", false },
        { "timestamp:1750000000\tfile:old-velmorin-1.2.0.tar.gz", false },
        { "velmorin 1.2.0 file:velmorin-1.2.0.tar.gz", false },
        { "timestamp:1750000000 file:velmorin-1.2.0.tar.gz", false },
        { "timestamp:1750000000\tfilename:velmorin-1.2.0.tar.gz", false },
        { "timestamp:1750000000\tFILE:velmorin-1.2.0.tar.gz", false },
        { "timestamp:1750000000\tfile:velmorin-1.2.0.tar.gz\r", false },
        { "", false },
    };
    // The comment is printed with any failure, so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(trusted_comment_names_file(c.comment, "velmorin-1.2.0.tar.gz"), c.names_it) << c.comment;
}

} // namespace
