#include "shell/access_rules.h"
#include "shell/asset_table.h"
#include "shell/bridge.h"
#include "shell/loop_thread.h"

#include <climits>
#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

const EmbeddedAssetTable NO_ASSETS{ {}, "" };

std::unique_ptr<Bridge> start_on(LoopThread& loop, std::uint16_t preferred)
{
    return loop.run([&] { return Bridge::start(NO_ASSETS, ui_access_rules(), BridgeHandlers{}, preferred); })
        .value();
}

TEST(BridgePort, ListensOnThePreferredPortWhenFreeAndOnAnotherWhenTaken)
{
    LoopThread loop;
    auto first = start_on(loop, 0);
    std::uint16_t port = first->port();
    auto second = start_on(loop, port);
    EXPECT_NE(second->port(), port);
    EXPECT_NE(second->port(), 0);

    loop.run([&] { first.reset(); });
    auto third = start_on(loop, port);
    EXPECT_EQ(third->port(), port);
    loop.run([&] {
        second.reset();
        third.reset();
    });
}

TEST(BridgePort, PrefersOnePortPerUserBelowTheRangeForOutgoingConnections)
{
    EXPECT_EQ(preferred_bridge_port(1000), preferred_bridge_port(1000));
    EXPECT_NE(preferred_bridge_port(1000), preferred_bridge_port(1001));
    for (unsigned user : { 0u, 1000u, 65534u, UINT_MAX }) {
        EXPECT_GE(preferred_bridge_port(user), 1024);
        EXPECT_LT(preferred_bridge_port(user), 32768);
    }
}

} // namespace
