#include "shell/updater/update_settings.h"

#include "common/json.h"

#include <fstream>
#include <sstream>

namespace velmorin {

namespace {

Result<void> take_settings(const Json& object, const std::string& source, UpdateSettings& settings)
{
    auto invalid = [&](const std::string& what) { return Error{ source + ": " + what }; };
    if (!object.is_object())
        return invalid("not a JSON object");
    if (auto endpoints = object.find("endpoints"); endpoints != object.end()) {
        if (!endpoints->is_array() || (!endpoints->empty() && !(*endpoints)[0].is_string()))
            return invalid("\"endpoints\" is not a list of addresses");
        settings.endpoint = endpoints->empty() ? "" : (*endpoints)[0].get<std::string>();
    }
    if (auto pubkey = object.find("pubkey"); pubkey != object.end()) {
        if (!pubkey->is_string())
            return invalid("\"pubkey\" is not a text");
        settings.pubkey = pubkey->get<std::string>();
    }
    if (auto ca_file = object.find("ca_file"); ca_file != object.end()) {
        if (!ca_file->is_string())
            return invalid("\"ca_file\" is not a text");
        settings.ca_file = ca_file->get<std::string>();
    }
    return {};
}

} // namespace

Result<UpdateSettings> load_update_settings(
    std::string_view manifest_settings, const std::filesystem::path& program_dir)
{
    UpdateSettings settings;
    if (auto taken = take_settings(
            Json::parse(manifest_settings, nullptr, false), "the manifest's updater settings", settings);
        !taken)
        return taken.error();

    const auto file = program_dir / UPDATE_SETTINGS_FILE;
    std::ifstream in(file);
    if (!in)
        return settings;
    std::ostringstream text;
    text << in.rdbuf();
    Json local = Json::parse(text.str(), nullptr, false);
    if (local.is_discarded())
        return Error{ file.string() + ": not valid JSON" };
    if (auto taken = take_settings(local, file.string(), settings); !taken)
        return taken.error();
    if (settings.ca_file && settings.ca_file->is_relative())
        settings.ca_file = program_dir / *settings.ca_file;
    return settings;
}

} // namespace velmorin
