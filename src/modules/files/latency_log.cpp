/*
 * Keeps a small log of timing lines. Each line is echoed to standard output, stamped with whole
 * Unix seconds, and appended to a file that is emptied once it grows past LATENCY_LOG_LIMIT.
 */
#include "modules/files/latency_log.h"

#include "modules/files/data_folders.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace velmorin {

void append_latency_line(const std::filesystem::path& file, std::string_view text, std::int64_t unix_seconds)
{
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    // The size is checked before opening. A missing file fails the size check and is created in
    // append mode. At 1,048,577 bytes the file is truncated and the new line starts it again.
    int flags = O_WRONLY | O_CREAT | ((!error && size > LATENCY_LOG_LIMIT) ? O_TRUNC : O_APPEND);
    int fd = open_private_file(file, flags);
    if (fd < 0)
        return;
    // One write, so that lines of two threads never interleave.
    auto line = std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + ' ' + std::string(text) + '\n';
    auto written = ::write(fd, line.data(), line.size());
    (void)written; // a lost line of a log changes nothing else
    ::close(fd);
}

void log_latency(std::string_view text)
{
    std::cout << text << std::endl;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    append_latency_line(logs_dir() / "latency.log", text, now.count());
}

} // namespace velmorin
