// What becomes of a window's page load, played with the view's signals in the order WebKitGTK
// gives them: the dropped load (started, then no longer loading, with neither a page nor an
// error) is the one it gave when the dashboard shared its starting web process with the overlay.

#include "shell/page_loads.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

TEST(PageLoad, APageThatArrivedIsLeftAloneAlsoAfterItsOwnReloads)
{
    PageLoad load;
    EXPECT_EQ(load.on(PageEvent::Started), PageAction::Nothing);
    EXPECT_EQ(load.on(PageEvent::Arrived), PageAction::Nothing);
    EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::Nothing);
    for (int reload = 0; reload < PAGE_LOAD_ATTEMPTS + 1; ++reload) {
        load.on(PageEvent::Started);
        load.on(PageEvent::Arrived);
        EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::Nothing) << "reload " << reload;
    }
}

TEST(PageLoad, ALoadThatStopsBeforeItsPageArrivedIsMadeAgainAFewTimes)
{
    PageLoad load;
    // Dropped, then failed: both stop without a page.
    for (int attempt = 1; attempt < PAGE_LOAD_ATTEMPTS; ++attempt) {
        load.on(PageEvent::Started);
        EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::LoadAgain) << "attempt " << attempt;
    }
    load.on(PageEvent::Started);
    EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::GiveUp);
    // Said once.
    EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::Nothing);
}

TEST(PageLoad, AnAttemptThatArrivesEndsTheRetries)
{
    PageLoad load;
    load.on(PageEvent::Started);
    EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::LoadAgain);
    load.on(PageEvent::Started);
    load.on(PageEvent::Arrived);
    EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::Nothing);
    // A later reload of the page's own that is dropped has the attempts that are left.
    for (int attempt = 2; attempt < PAGE_LOAD_ATTEMPTS; ++attempt) {
        load.on(PageEvent::Started);
        EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::LoadAgain) << "attempt " << attempt;
    }
    load.on(PageEvent::Started);
    EXPECT_EQ(load.on(PageEvent::Stopped), PageAction::GiveUp);
}

} // namespace
