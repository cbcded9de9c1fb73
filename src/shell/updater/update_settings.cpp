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

// The program folder's own settings file; none when it is missing.
Result<std::optional<Json>> read_local_settings(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::optional<Json>();
    std::ostringstream text;
    text << in.rdbuf();
    Json local = Json::parse(text.str(), nullptr, false);
    if (local.is_discarded())
        return Error{ file.string() + ": not valid JSON" };
    return std::optional<Json>(std::move(local));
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
    auto local = read_local_settings(file);
    if (!local)
        return local.error();
    if (!*local)
        return settings;
    if (auto taken = take_settings(**local, file.string(), settings); !taken)
        return taken.error();
    if (settings.ca_file && settings.ca_file->is_relative())
        settings.ca_file = program_dir / *settings.ca_file;
    return settings;
}

std::set<std::string> update_settings_entries(const std::filesystem::path& program_dir)
{
    std::set<std::string> entries{ std::string(UPDATE_SETTINGS_FILE) };
    const auto file = program_dir / UPDATE_SETTINGS_FILE;
    auto local = read_local_settings(file);
    UpdateSettings settings;
    if (!local || !*local || !take_settings(**local, file.string(), settings) || !settings.ca_file
        || !settings.ca_file->is_relative())
        return entries;
    // "./certs/ca.pem" and "certs/../certs/ca.pem" lie in "certs"; "../ca.pem" lies outside.
    const auto normal = settings.ca_file->lexically_normal();
    if (auto first = normal.begin(); first != normal.end() && *first != ".." && *first != ".")
        entries.insert(first->string());
    return entries;
}

} // namespace velmorin
