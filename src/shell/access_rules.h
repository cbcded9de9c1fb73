#pragma once

// Which of the shell's and plugins' own commands ("plugin:MODULE|COMMAND") a page may call.
// Resolved from app/ at build time; the program's own commands are not governed by them.

#include <span>
#include <string>
#include <string_view>

namespace velmorin {

struct AccessGrant {
    // "plugin:window|is_maximized"
    std::string_view command;
    // Glob over window labels; "*" matches every label.
    std::string_view window_pattern;
};

struct UiAccessRules {
    // Sorted by command; a command may appear more than once.
    std::span<const AccessGrant> allowed;
    // Globs a URL must match before the opener opens it.
    std::span<const std::string_view> opener_url_scope;
};

// The origin of the calling page: the bridge's own, or anything else.
enum class PageOrigin { Local, Remote };

const UiAccessRules& ui_access_rules();

bool is_plugin_command(std::string_view name);
bool access_allows(
    const UiAccessRules& rules, std::string_view command, std::string_view window_label, PageOrigin origin);
bool opener_url_allowed(const UiAccessRules& rules, std::string_view url);
// "Command {} not allowed by ACL"
std::string not_allowed_text(std::string_view command);

} // namespace velmorin
