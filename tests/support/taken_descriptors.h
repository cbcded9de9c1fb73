#pragma once

#include <sys/resource.h>
#include <vector>

namespace velmorin::test_support {

// The process's table of descriptors full for the life of the object: the soft limit is lowered
// to `limit` and every free number under it is taken, so that the next open() fails with
// EMFILE, as in a program whose connections have used up its descriptors. Both are given back
// when it is destroyed. For a test that runs no other threads meanwhile.
class TakenDescriptors {
public:
    explicit TakenDescriptors(rlim_t limit = 64);
    ~TakenDescriptors();
    TakenDescriptors(const TakenDescriptors&) = delete;
    TakenDescriptors& operator=(const TakenDescriptors&) = delete;

    // Whether the last attempt to take one more failed with EMFILE, as it should.
    bool full() const { return m_full; }

private:
    rlimit m_saved{};
    bool m_lowered = false;
    std::vector<int> m_taken;
    bool m_full = false;
};

} // namespace velmorin::test_support
