/*
 * Loads the updater's settings and names the entries they occupy in the program's folder.
 * load_update_settings starts from the manifest's settings and lets the folder's own settings file
 * override whatever keys it holds, both through take_settings. update_settings_entries gives the
 * settings file's name. Through ca_file_entry it also gives the top-level entry holding the CA
 * file, when removing that entry would take nothing else. foreign_entry in release_folder.cpp
 * counts these entries as part of the release.
 */
#include "shell/updater/update_settings.h"

#include "common/json.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace velmorin {

namespace {

Result<void> take_settings(const Json& object, const std::string& source, UpdateSettings& settings)
{
    // Each message begins with its source: the manifest, or the settings file's path.
    auto invalid = [&](const std::string& what) { return Error{ source + ": " + what }; };
    if (!object.is_object())
        return invalid("not a JSON object");
    if (auto endpoints = object.find("endpoints"); endpoints != object.end()) {
        // Only the first address is type-checked and kept; an empty list sets the endpoint to
        // empty text.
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
    // A file that cannot be opened counts as missing, whatever the reason.
    if (!in)
        return std::optional<Json>();
    std::ostringstream text;
    text << in.rdbuf();
    // Invalid JSON comes back discarded rather than thrown.
    Json local = Json::parse(text.str(), nullptr, false);
    if (local.is_discarded())
        return Error{ file.string() + ": not valid JSON" };
    return std::optional<Json>(std::move(local));
}

// Whether `folder` holds the one entry `name` and nothing else.
bool holds_only(const std::filesystem::path& folder, const std::filesystem::path& name)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error), end;
    // The result is false when the folder cannot be read, is empty, or holds some other name
    // first.
    if (error || it == end || it->path().filename() != name)
        return false;
    it.increment(error);
    return !error && it == end;
}

// The top-level entry of `program_dir` that holds the CA file, when removing it takes nothing
// else: a path inside the folder without `..` (which may lead anywhere and back), through real
// folders that each hold only the next step. The CA file at the top is its own entry.
std::optional<std::string> ca_file_entry(
    const std::filesystem::path& program_dir, const std::filesystem::path& ca_file)
{
    namespace fs = std::filesystem;
    if (!ca_file.is_relative())
        return std::nullopt;
    std::vector<fs::path> steps;
    // Iterating a path yields its elements; "." and the empty element a trailing slash leaves are
    // dropped. Example: "./certs/ca.pem" gives the steps "certs" and "ca.pem".
    for (const auto& step : ca_file) {
        if (step == "..")
            return std::nullopt;
        if (!step.empty() && step != ".")
            steps.push_back(step);
    }
    if (steps.empty())
        return std::nullopt;
    std::error_code error;
    auto at = program_dir;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        at /= steps[i];
        // symlink_status keeps a link from counting as a folder, so the walk never leaves
        // program_dir through one; each folder must hold just the next step.
        if (!fs::is_directory(fs::symlink_status(at, error)) || !holds_only(at, steps[i + 1]))
            return std::nullopt;
    }
    at /= steps.back();
    const auto status = fs::symlink_status(at, error);
    // The last step may be a link or any other non-folder, but it must exist. With "certs/ca.pem"
    // the result is "certs".
    if (!fs::exists(status) || fs::is_directory(status))
        return std::nullopt;
    return steps.front().string();
}

} // namespace

Result<UpdateSettings> load_update_settings(
    std::string_view manifest_settings, const std::filesystem::path& program_dir)
{
    UpdateSettings settings;
    // A manifest text that is not JSON parses as discarded, which take_settings rejects as not an
    // object.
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
    // This runs after both sources are applied, so a relative CA path from either one counts from
    // program_dir.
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
    // A settings file that cannot be read or is invalid still has its own name counted; only a
    // valid file with a CA path adds another entry.
    if (!local || !*local || !take_settings(**local, file.string(), settings) || !settings.ca_file)
        return entries;
    if (auto entry = ca_file_entry(program_dir, *settings.ca_file))
        entries.insert(*entry);
    return entries;
}

} // namespace velmorin
