#pragma once

#include <filesystem>
#include <string>

namespace velmorin::test_support {

// A tmpfs of a few pages mounted over a folder for the life of the object: a real full disk for
// the writers under test, where nothing else on the machine fills up. Mounting needs
// CAP_SYS_ADMIN; where it is refused, mounted() is false and refusal() says why, for GTEST_SKIP.
// The folder's own content is hidden while the tmpfs is mounted.
class FullDisk {
public:
    explicit FullDisk(std::filesystem::path folder, std::size_t bytes = 64 * 1024);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return m_refusal.empty(); }
    const std::string& refusal() const { return m_refusal; }

    // Takes every free byte with a file of its own, so that the next write meets a full disk.
    void fill() const;

private:
    std::filesystem::path m_folder;
    std::string m_refusal;
};

} // namespace velmorin::test_support
