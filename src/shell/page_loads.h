#pragma once

// Whether a window's page is loaded again. The windows' web views share one web process, and
// WebKitGTK 2.50 now and then drops a view's first load while that process is still starting:
// the view stops loading with neither a page nor an error, and its window stays blank and never
// shown. So a load that stops before its page arrived is made again, a few times.

namespace velmorin {

// How often a window's page is loaded in all before its window is left blank.
constexpr int PAGE_LOAD_ATTEMPTS = 5;

// What a window's view reports of its present load.
enum class PageEvent {
    Started, // a load began (also one the page made itself)
    Arrived, // its page arrived (WebKit's "committed")
    Stopped, // the view stopped loading; after a load that failed or was dropped, without a page
};

enum class PageAction {
    Nothing,
    LoadAgain,
    GiveUp, // the page stopped before it arrived PAGE_LOAD_ATTEMPTS times: the window stays blank
};

// One window's page, from its first load on.
class PageLoad {
public:
    PageAction on(PageEvent event);

private:
    int m_attempts = 1;
    bool m_arrived = false;
    bool m_given_up = false;
};

} // namespace velmorin
