#include "support/full_disk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace velmorin::test_support {

FullDisk::FullDisk(fs::path folder, std::size_t bytes)
    : m_folder(std::move(folder))
{
    fs::create_directories(m_folder);
    // The data folder's own mode, as data_dir() makes it.
    auto options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        m_refusal = std::string("mounting a tmpfs is not allowed here: ") + std::strerror(errno);
}

FullDisk::~FullDisk()
{
    // Lazily, so that a file a test left open cannot keep the mount behind it.
    if (mounted())
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

void FullDisk::fill() const
{
    auto filler = m_folder / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("create " + filler.string() + ": " + std::strerror(errno));
    const std::vector<char> block(4096, 'f');
    // The last write that fits is short; the one after it meets the full disk.
    while (::write(fd, block.data(), block.size()) > 0) { }
    int error = errno;
    ::close(fd);
    if (error != ENOSPC)
        throw std::runtime_error("fill " + filler.string() + ": " + std::strerror(error));
}

} // namespace velmorin::test_support
