/*
 * Serves the page's settings and statistics commands. Reads load the stored record and turn it
 * into JSON. A save first parses the whole `config` argument. Save and reset both go through
 * store_and_announce, which writes config.json and emits "config-updated" only if that write
 * succeeded. A reset starts from the defaults and copies five members across from the stored
 * settings.
 */
#include "lib/settings_commands.h"

#include "lib/command_args.h"
#include "modules/settings/app_stats.h"

namespace velmorin {

Result<AppConfig> parse_config_value(const Json& value)
{
    // json_type_name is handed to read_config_value along with the value.
    return read_config_value(value, json_type_name);
}

Result<void> store_and_announce(AppHandle& app, const AppConfig& config)
{
    // The windows would otherwise show settings that the next start does not have.
    if (auto saved = save_config_file(config); !saved)
        return Error{ "The settings were not saved: " + saved.error().message };
    emit_config_updated(app.events, config);
    return {};
}

AppConfig settings_after_reset(const AppConfig& current)
{
    // Example: a user who chose a speech model size and had onboarded keeps both, while every
    // other member goes back to its default.
    AppConfig config = default_config();
    config.model_size = current.model_size;
    config.has_onboarded = current.has_onboarded;
    config.use_gpu = current.use_gpu;
    config.llm_model = current.llm_model;
    config.guided_tour_completed = current.guided_tour_completed;
    return config;
}

Result<Json> get_config(const CommandCall&, AppHandle&)
{
    return config_to_json(load_config());
}

Result<Json> save_config(const CommandCall& call, AppHandle& app)
{
    CommandArgs args(call);
    auto value = args.value("config");
    if (!value)
        return value.error();
    auto config = parse_config_value(**value);
    // The parser's reason goes back through args.invalid as the `config` argument's error. Nothing
    // has been written at this point.
    if (!config)
        return args.invalid("config", config.error().message);
    if (auto stored = store_and_announce(app, *config); !stored)
        return stored.error();
    return Json(nullptr);
}

Result<Json> reset_settings(const CommandCall&, AppHandle& app)
{
    // The reset starts from the stored settings, not from anything the page sends.
    if (auto stored = store_and_announce(app, settings_after_reset(load_config())); !stored)
        return stored.error();
    return Json(nullptr);
}

Result<Json> get_stats(const CommandCall&, AppHandle&)
{
    return stats_to_json(load_stats());
}

} // namespace velmorin
