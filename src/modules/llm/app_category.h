#pragma once

#include <string>
#include <string_view>

namespace velmorin {

// The kind of application in front; picks one of the per-kind writing-style settings.
enum class AppCategory { Personal = 0, Work = 1, Email = 2, Other = 3 };

AppCategory app_category(std::string_view app_name, std::string_view window_title);

// Chooses a writing-style key from the text and where it goes; prints one line with its reason.
std::string SmartStyleRouter(
    std::string_view text, AppCategory category, std::string_view app_name, std::string_view window_title);

// Helpers the keyword matchers share.
std::string unicode_lower(std::string_view text);
std::size_t count_words(std::string_view text);

} // namespace velmorin
