#include "modules/settings/app_config.h"

#include "modules/files/atomic_file.h"
#include "modules/files/data_folders.h"
#include "modules/settings/stored_json.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace velmorin {

using json = Json;

namespace {

// One member of the record: its key and where its value lives (a text or a flag).
struct Field {
    std::string_view key;
    std::string AppConfig::*text = nullptr;
    bool AppConfig::*flag = nullptr;
};

// In record order. The first REQUIRED_FIELDS must be present in a stored record; the rest
// take their defaults when absent.
const std::array<Field, 20> FIELDS = { {
    { "hotkey", &AppConfig::hotkey },
    { "model_size", &AppConfig::model_size },
    { "smart_cleanup", nullptr, &AppConfig::smart_cleanup },
    { "language", &AppConfig::language },
    { "input_device", &AppConfig::input_device },
    { "theme", &AppConfig::theme },
    { "accent_color", &AppConfig::accent_color },
    { "has_onboarded", nullptr, &AppConfig::has_onboarded },
    { "auto_launch", nullptr, &AppConfig::auto_launch },
    { "use_gpu", nullptr, &AppConfig::use_gpu },
    { "llm_model", &AppConfig::llm_model },
    { "writing_style", &AppConfig::writing_style },
    { "dictation_sounds", nullptr, &AppConfig::dictation_sounds },
    { "ai_polish", nullptr, &AppConfig::ai_polish },
    { "personal_style", &AppConfig::personal_style },
    { "work_style", &AppConfig::work_style },
    { "email_style", &AppConfig::email_style },
    { "other_style", &AppConfig::other_style },
    { "auto_cleanup", &AppConfig::auto_cleanup },
    { "guided_tour_completed", nullptr, &AppConfig::guided_tour_completed },
} };
constexpr std::size_t REQUIRED_FIELDS = 12;

std::optional<std::size_t> field_index(std::string_view key)
{
    for (std::size_t index = 0; index < FIELDS.size(); ++index) {
        if (FIELDS[index].key == key)
            return index;
    }
    return std::nullopt;
}

Result<void> assign(const Field& field, AppConfig& config, const json& value, DescribeJsonValue describe)
{
    if (field.text) {
        if (!value.is_string())
            return Error{ "invalid type: " + describe(value) + ", expected a string" };
        config.*field.text = value.get<std::string>();
    } else {
        if (!value.is_boolean())
            return Error{ "invalid type: " + describe(value) + ", expected a boolean" };
        config.*field.flag = value.get<bool>();
    }
    return {};
}

Result<AppConfig> read_config_object(const json& object, DescribeJsonValue describe)
{
    AppConfig config;
    std::array<bool, FIELDS.size()> present{};
    // Members are checked in ascending byte order of their names, whatever order they came in,
    // so the fault reported does not depend on how the page ordered its object.
    std::vector<std::pair<std::string_view, const json*>> members;
    for (auto member = object.begin(); member != object.end(); ++member)
        members.emplace_back(member.key(), &member.value());
    std::sort(members.begin(), members.end());
    for (const auto& [key, value] : members) {
        auto index = field_index(key);
        if (!index)
            continue;
        if (auto assigned = assign(FIELDS[*index], config, *value, describe); !assigned)
            return assigned.error();
        present[*index] = true;
    }
    for (std::size_t index = 0; index < REQUIRED_FIELDS; ++index) {
        if (!present[index])
            return Error{ "missing field `" + std::string(FIELDS[index].key) + "`" };
    }
    return config;
}

Result<AppConfig> read_config_array(const json& array, DescribeJsonValue describe)
{
    AppConfig config;
    for (std::size_t index = 0; index < array.size() && index < FIELDS.size(); ++index) {
        if (auto assigned = assign(FIELDS[index], config, array[index], describe); !assigned)
            return assigned.error();
    }
    auto length = std::to_string(array.size());
    if (array.size() < REQUIRED_FIELDS)
        return Error{ "invalid length " + length + ", expected struct AppConfig with 20 elements" };
    if (array.size() > FIELDS.size())
        return Error{ "invalid length " + length + ", expected fewer elements in array" };
    return config;
}

std::string plain_type_name(const json& value)
{
    return value.type_name();
}

// The members the reader looks at, one level deep: known keys only, and a nested value as an
// empty one of its kind (it is a type error all the same). A whole copy would recurse once per
// level of nesting, and a deeply nested member is still a file to ignore, not to crash on.
Json readable_part(const nlohmann::json& value)
{
    auto shallow = [](const nlohmann::json& member) {
        if (member.is_object())
            return Json::object();
        if (member.is_array())
            return Json::array();
        return Json(member);
    };
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& element : value)
            copy.push_back(shallow(element));
        return copy;
    }
    if (!value.is_object())
        return Json(value);
    Json copy = Json::object();
    for (const auto& field : FIELDS) {
        if (auto member = value.find(field.key); member != value.end())
            copy[std::string(field.key)] = shallow(*member);
    }
    return copy;
}

} // namespace

std::filesystem::path config_path()
{
    return data_dir() / "config.json";
}

AppConfig default_config()
{
    return AppConfig{};
}

Result<AppConfig> read_config_value(const json& value, DescribeJsonValue describe)
{
    if (value.is_object())
        return read_config_object(value, describe);
    if (value.is_array())
        return read_config_array(value, describe);
    return Error{ "invalid type: " + describe(value) + ", expected struct AppConfig" };
}

Result<AppConfig> parse_config_text(std::string_view text)
{
    auto parsed = parse_stored_json(text);
    if (!parsed)
        return parsed.error();
    for (const auto& key : parsed->repeated_keys) {
        if (field_index(key))
            return Error{ "duplicate field `" + key + "`" };
    }
    return read_config_value(readable_part(parsed->value), plain_type_name);
}

AppConfig load_config()
{
    return read_stored_record(config_path(), parse_config_text).record;
}

void write_config_json(const AppConfig& config, std::string& buffer)
{
    // Texts come from parsed JSON or our own defaults; replacing stray bytes keeps the writer
    // from throwing on a record built elsewhere.
    buffer += config_to_json(config).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string config_json_text(const AppConfig& config)
{
    std::string buffer;
    write_config_json(config, buffer);
    return buffer;
}

json config_to_json(const AppConfig& config)
{
    // Members in record order: the file, the event and the reply all carry this form.
    json object = json::object();
    for (const auto& field : FIELDS) {
        if (field.text)
            object[std::string(field.key)] = config.*field.text;
        else
            object[std::string(field.key)] = config.*field.flag;
    }
    return object;
}

Result<void> save_config_file(const AppConfig& config)
{
    auto file = config_path();
    return replace_stored_file(
        file, read_stored_record(file, parse_config_text).unreadable, config_json_text(config));
}

void emit_config_updated(EventSink& events, const AppConfig& config)
{
    events.emit("config-updated", config_to_json(config));
}

} // namespace velmorin
