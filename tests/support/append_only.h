#pragma once

#include <filesystem>
#include <string>

namespace velmorin::test_support {

// Sets the append-only attribute (`chattr +a`) of a file or folder for the life of the object,
// and takes it away again so that the test's folder can be removed. Such a folder takes new names
// but refuses to rename or remove any, also for root; such a file cannot be replaced. Where chattr
// is missing or the filesystem has no such attribute, set() is false and refusal() says why, for
// GTEST_SKIP.
class AppendOnly {
public:
    explicit AppendOnly(std::filesystem::path path);
    ~AppendOnly();
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;

    bool set() const { return m_refusal.empty(); }
    const std::string& refusal() const { return m_refusal; }

private:
    std::filesystem::path m_path;
    std::string m_refusal;
};

} // namespace velmorin::test_support
