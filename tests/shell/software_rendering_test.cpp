/*
 * Checks renders_in_software against a temporary dri folder. Software rendering is expected when
 * no renderD128 node exists, or when the forced value is "1" or "true". Otherwise, including for
 * "0" and "false", a GPU is expected.
 */
#include "shell/software_rendering.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

using namespace velmorin;

TEST(SoftwareRendering, OnlyARenderNodeWithoutMesaForcedToSoftwareMeansAGpu)
{
    test_support::TempHome home;
    const auto dri = home.root() / "dri";
    test_support::write_file(dri / "card0", ""); // a display device alone cannot render
    struct Case {
        bool render_node;
        const char* forced;
        bool software;
    };
    const Case cases[] = {
        { false, "", true },
        { true, "", false },
        { true, "0", false },
        { true, "false", false },
        { true, "1", true },
        { true, "true", true },
    };
    for (const Case& c : cases) {
        // Each case writes or removes the node itself, so no case depends on the state the
        // previous one left.
        if (c.render_node)
            test_support::write_file(dri / "renderD128", "");
        else
            std::filesystem::remove(dri / "renderD128");
        EXPECT_EQ(renders_in_software(dri, c.forced), c.software)
            << "render node " << c.render_node << ", forced '" << c.forced << "'";
    }
    EXPECT_TRUE(renders_in_software(dri / "missing", "")) << "no /dev/dri at all";
}
