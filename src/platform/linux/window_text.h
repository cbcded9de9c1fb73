#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmorin {

// Text read from another program's window or process: bytes that should be UTF-8 but need not
// be. Invalid sequences become U+FFFD, so the text can go anywhere text goes (JSON included).
std::string valid_utf8(std::string_view bytes);

// A window title as the program keeps it: valid UTF-8, cut at a character boundary to at most
// `utf16_units` UTF-16 code units (a character beyond the Basic Multilingual Plane counts two).
std::string window_title_text(std::string_view bytes, std::size_t utf16_units = 255);

} // namespace velmorin
