#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmorin {

// Prints the line on the console and appends it, stamped with the Unix time, to
// logs/latency.log. Never fails: file errors are ignored once the console has the line.
void log_latency(std::string_view text);

// The same, into a given file; a file above 1 MiB is emptied before the entry.
void append_latency_line(const std::filesystem::path& file, std::string_view text, std::int64_t unix_seconds);

inline constexpr std::uintmax_t LATENCY_LOG_LIMIT = 1'048'576;

} // namespace velmorin
