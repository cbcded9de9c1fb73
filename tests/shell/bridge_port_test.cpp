/*
 * Checks how the bridge picks its listening port. A started bridge takes the preferred port when
 * that port is free, and some other nonzero port when it is taken. The preferred port is derived
 * from a user number and a data folder path. Bridges are started and destroyed on a LoopThread, so
 * their work runs on the loop's thread.
 */
#include "shell/access_rules.h"
#include "shell/asset_table.h"
#include "shell/bridge.h"
#include "shell/loop_thread.h"

#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

const EmbeddedAssetTable NO_ASSETS{ {}, "" };

// value() takes the bridge out of the start result. The caller owns it and must destroy it on the
// loop's thread.
std::unique_ptr<Bridge> start_on(LoopThread& loop, std::uint16_t preferred)
{
    return loop
        .run([&] { return Bridge::start(NO_ASSETS, ui_access_rules(), BridgeHandlers{}, {}, preferred); })
        .value();
}

TEST(BridgePort, ListensOnThePreferredPortWhenFreeAndOnAnotherWhenTaken)
{
    LoopThread loop;
    auto first = start_on(loop, 0);
    // The first bridge's port, whatever it turned out to be, becomes the taken port that the
    // second bridge must avoid.
    std::uint16_t port = first->port();
    auto second = start_on(loop, port);
    EXPECT_NE(second->port(), port);
    EXPECT_NE(second->port(), 0);

    // Destroyed on the loop's thread, like every bridge here. Once it is gone its port is free
    // again, and a third bridge gets it.
    loop.run([&] { first.reset(); });
    auto third = start_on(loop, port);
    EXPECT_EQ(third->port(), port);
    loop.run([&] {
        second.reset();
        third.reset();
    });
}

TEST(BridgePort, PrefersOnePortPerUserAndDataFolderBelowTheRangeForOutgoingConnections)
{
    const std::filesystem::path home = "/home/ana/.velmorin";
    EXPECT_EQ(preferred_bridge_port(1000, home), preferred_bridge_port(1000, home));
    // A trailing slash or a "." component names the same folder, so it must give the same port.
    EXPECT_EQ(preferred_bridge_port(1000, home), preferred_bridge_port(1000, "/home/ana/.velmorin/"));
    EXPECT_EQ(preferred_bridge_port(1000, home), preferred_bridge_port(1000, "/home/ana/./.velmorin"));
    EXPECT_NE(preferred_bridge_port(1000, home), preferred_bridge_port(1001, home));

    // Programs of one user with data folders of their own, as side-by-side test suites start
    // them, want different ports (these twelve do; any two folders share one at odds of 1 in 5000).
    std::set<std::uint16_t> ports;
    for (int folder = 0; folder < 12; ++folder)
        ports.insert(preferred_bridge_port(0, "/tmp/velmorin-test-" + std::to_string(folder) + "/.velmorin"));
    EXPECT_EQ(ports.size(), 12u);

    // The bounds hold for the extreme user number UINT_MAX and for an empty or root folder: each
    // preferred port lies in [23000, 28000).
    for (unsigned user : { 0u, 1000u, 65534u, UINT_MAX }) {
        for (const char* folder : { "", "/", "/home/ana/.velmorin" }) {
            EXPECT_GE(preferred_bridge_port(user, folder), 23000);
            EXPECT_LT(preferred_bridge_port(user, folder), 28000);
        }
    }
}

} // namespace
