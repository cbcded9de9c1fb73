/*
 * Decides whether a local page may call a command from a window, and whether the opener may open a
 * URL, by glob matching against rule tables.
 */
#include "shell/access_rules.h"

#include <algorithm>
#include <glib.h>

namespace velmorin {

namespace {

bool glob_matches(std::string_view pattern, std::string_view text)
{
    // Copied because g_pattern_match_simple needs NUL-terminated strings, which a string_view does
    // not guarantee.
    std::string pattern_text(pattern);
    std::string subject(text);
    return g_pattern_match_simple(pattern_text.c_str(), subject.c_str());
}

} // namespace

bool is_plugin_command(std::string_view name)
{
    return name.starts_with("plugin:");
}

bool access_allows(
    const UiAccessRules& rules, std::string_view command, std::string_view window_label, PageOrigin origin)
{
    // Every grant is for local pages only: a remote page gets nothing.
    if (origin != PageOrigin::Local)
        return false;
    // Finds all grants for this command; it relies on `allowed` being sorted by command and
    // compares commands only.
    auto [first, last]
        = std::equal_range(rules.allowed.begin(), rules.allowed.end(), AccessGrant{ command, {} },
            [](const AccessGrant& a, const AccessGrant& b) { return a.command < b.command; });
    return std::any_of(first, last,
        [&](const AccessGrant& grant) { return glob_matches(grant.window_pattern, window_label); });
}

bool opener_url_allowed(const UiAccessRules& rules, std::string_view url)
{
    // An empty scope allows no URL, since any_of over nothing is false.
    return std::any_of(rules.opener_url_scope.begin(), rules.opener_url_scope.end(),
        [&](std::string_view pattern) { return glob_matches(pattern, url); });
}

std::string not_allowed_text(std::string_view command)
{
    return "Command " + std::string(command) + " not allowed by ACL";
}

} // namespace velmorin
