#include "support/taken_descriptors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velmorin::test_support {

TakenDescriptors::TakenDescriptors(rlim_t limit)
{
    if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
        return;
    rlimit lowered = m_saved;
    lowered.rlim_cur = std::min(limit, m_saved.rlim_cur);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        return;
    m_lowered = true;
    // Descriptors above the new limit stay open; the free numbers below it are what is left.
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_full = errno == EMFILE;
            break;
        }
        m_taken.push_back(fd);
    }
}

TakenDescriptors::~TakenDescriptors()
{
    for (int fd : m_taken)
        ::close(fd);
    if (m_lowered)
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
}

} // namespace velmorin::test_support
