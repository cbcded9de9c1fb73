#include "modules/files/latency_log.h"

#include "modules/files/data_folders.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace velmorin {

void append_latency_line(const std::filesystem::path& file, std::string_view text, std::int64_t unix_seconds)
{
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    auto mode = std::ios::binary | ((!error && size > LATENCY_LOG_LIMIT) ? std::ios::trunc : std::ios::app);
    std::ofstream out(file, mode);
    if (!out)
        return;
    out << (unix_seconds < 0 ? 0 : unix_seconds) << ' ' << text << '\n';
}

void log_latency(std::string_view text)
{
    std::cout << text << std::endl;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    append_latency_line(logs_dir() / "latency.log", text, now.count());
}

} // namespace velmorin
