/*
 * Decides, from each report of one window's view, whether that window's page is loaded again, and
 * gives up after a fixed number of loads.
 */
#include "shell/page_loads.h"

namespace velmorin {

PageAction PageLoad::on(PageEvent event)
{
    switch (event) {
    case PageEvent::Started:
        // Each new load must arrive on its own; an earlier load's arrival no longer counts.
        m_arrived = false;
        return PageAction::Nothing;
    case PageEvent::Arrived:
        m_arrived = true;
        return PageAction::Nothing;
    case PageEvent::Stopped:
        if (m_arrived || m_given_up)
            return PageAction::Nothing;
        // The counter starts at 1 for the first load, so stops without a page at attempts 1 to 4
        // reload, and the fifth such stop gives up.
        if (m_attempts < PAGE_LOAD_ATTEMPTS) {
            ++m_attempts;
            return PageAction::LoadAgain;
        }
        m_given_up = true;
        return PageAction::GiveUp;
    }
    return PageAction::Nothing;
}

} // namespace velmorin
