#pragma once

// Reading a fuzzer's input as lines, so seed files stay readable.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmorin::fuzzing {

inline std::string_view input_text(const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

// The next line of `input` without its line feed, taken off it.
inline std::string_view next_line(std::string_view& input)
{
    auto end = input.find('\n');
    auto line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

} // namespace velmorin::fuzzing
