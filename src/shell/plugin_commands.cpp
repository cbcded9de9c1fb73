/*
 * Answers the page's plugin commands that the shell handles itself. Updater commands are refused
 * in a packaged build or passed to the updater, which replies on its own. Window queries, the
 * application's identity and the opener are answered at once by immediate_reply.
 * run_plugin_command returns false for a name none of these handle.
 */
#include "shell/plugin_commands.h"

#include "platform/opener.h"
#include "shell/bundle_type.h"
#include "shell/updater/updater.h"

namespace velmorin {

namespace {

// What the updater answers when it has no address: a packaged program is updated by its package
// manager, whatever the build or a file beside the program says.
constexpr const char* UPDATES_NOT_CONFIGURED = "Updates are not configured in this build.";

// A failed query's error message becomes the failure reply; a success carries the bool itself.
CommandReply from_result(const Result<bool>& result)
{
    return result ? CommandReply::success(*result) : CommandReply::failure(result.error().message);
}

} // namespace

Result<void> open_url(const UiAccessRules& rules, const std::string& url)
{
    // The opener scope in the access rules is checked before anything is launched, and a refusal
    // names the URL.
    if (!opener_url_allowed(rules, url))
        return Error{ "Not allowed to open url " + url };
    auto opened = open_with_default_handler(url);
    // A failure from the default handler is passed on unchanged.
    if (!opened)
        return opened.error();
    return {};
}

namespace {

std::optional<CommandReply> immediate_reply(const std::string& key, const Json& arguments,
    const std::string& window_label, WindowControl& windows, const AppManifest& manifest)
{
    // The page names the window it asks about with `label`; its own window otherwise.
    std::string label = window_label;
    // A `label` that is missing or is not a string leaves the calling window's own label in place.
    if (arguments.is_object() && arguments.contains("label") && arguments["label"].is_string())
        label = arguments["label"].get<std::string>();

    if (key == "plugin:window|is_maximized")
        return from_result(windows.is_maximized(label));
    if (key == "plugin:window|is_visible")
        return from_result(windows.is_visible(label));
    if (key == "plugin:app|version")
        return CommandReply::success(std::string(manifest.version()));
    if (key == "plugin:app|name")
        return CommandReply::success(std::string(manifest.declared->product_name));
    if (key == "plugin:app|identifier")
        return CommandReply::success(std::string(manifest.declared->identifier));
    // bundle_type has a value only in a packaged build; otherwise the reply is a null.
    if (key == "plugin:app|bundle_type") {
        auto kind = bundle_type();
        return kind ? CommandReply::success(*kind) : CommandReply::success(nullptr);
    }
    if (key == "plugin:opener|open_url") {
        // A missing or non-string `url` is answered with a failure and never reaches the opener.
        if (!arguments.is_object() || !arguments.contains("url") || !arguments["url"].is_string())
            return CommandReply::failure("invalid args `url` for command `open_url`: expected a string");
        auto opened = open_url(*manifest.access_rules, arguments["url"].get<std::string>());
        return opened ? CommandReply::success(nullptr) : CommandReply::failure(opened.error().message);
    }
    // Unknown keys yield no reply, so run_plugin_command reports the command as not handled.
    return std::nullopt;
}

} // namespace

bool run_plugin_command(
    CommandCall call, WindowControl& windows, const AppManifest& manifest, Updater* updater)
{
    // This is checked before the updater, so in a packaged build every updater command fails this
    // way, even when an updater exists.
    if (call.name.starts_with("plugin:updater|") && bundle_type()) {
        call.reply(CommandReply::failure(UPDATES_NOT_CONFIGURED));
        return true;
    }
    // With no updater, updater commands fall through to immediate_reply, which knows none of them,
    // so the result is false.
    if (updater && call.name.starts_with("plugin:updater|"))
        return updater->handle(std::move(call));
    auto reply = immediate_reply(call.name, call.arguments, call.window_label, windows, manifest);
    if (!reply)
        return false;
    call.reply(std::move(*reply));
    return true;
}

} // namespace velmorin
