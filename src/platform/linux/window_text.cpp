/*
 * Makes text from other programs valid UTF-8 and cuts window titles to a UTF-16 length at
 * character boundaries.
 */
#include "platform/linux/window_text.h"

#include <glib.h>

namespace velmorin {

std::string valid_utf8(std::string_view bytes)
{
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

std::string window_title_text(std::string_view bytes, std::size_t utf16_units)
{
    std::string text = valid_utf8(bytes);
    std::size_t units = 0;
    for (const char* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
        // For example, with a limit of 3, "ab😀" counts 1, 2, then 4, so the text is cut to "ab"
        // before the emoji.
        units += g_utf8_get_char(at) > 0xFFFF ? 2 : 1;
        if (units > utf16_units)
            return text.substr(0, static_cast<std::size_t>(at - text.c_str()));
    }
    return text;
}

} // namespace velmorin
