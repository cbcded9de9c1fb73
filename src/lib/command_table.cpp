/*
 * Holds the one list that maps each command name the page can send to the function doing its work.
 * Each entry's constructor overload, chosen by the function pointer's type, sets either `run` for
 * a command that replies before returning or `run_deferred` for one that replies later. The
 * dispatcher looks names up here by exact match and refuses the list if a name appears twice.
 */
#include "lib/command_table.h"

#include "lib/command_args.h"
#include "lib/factory_reset.h"
#include "lib/hardware_commands.h"
#include "lib/history_commands.h"
#include "lib/licence_commands.h"
#include "lib/model_commands.h"
#include "lib/recording_commands.h"
#include "lib/settings_commands.h"
#include "lib/system_commands.h"
#include "lib/window_commands.h"
#include "shell/app_manifest.h"

namespace velmorin {

namespace {

using json = Json;

} // namespace

// The array is a function-local static, built once on the first call, so the returned span stays
// valid for the whole program and the dispatcher can keep it.
std::span<const CommandEntry> command_table()
{
    // Commands join this list as their work is built; the page calls them by these names.
    static const CommandEntry table[] = {
        {"get_app_version", [](const CommandCall&, AppHandle&) -> Result<json> { return json(std::string(app_version())); }},
        {"show_window", show_window},
        {"close_window", close_window},
        {"minimize_window", minimize_window},
        {"toggle_maximize_window", toggle_maximize_window},
        {"start_window_drag", start_window_drag},
        {"resize_pill_window", resize_pill_window},
        {"set_pill_visibility", set_pill_visibility},
        {"exit_app", exit_app},
        {"get_audio_devices", get_audio_devices},
        {"play_chime_test", play_chime_test},
        {"toggle_autolaunch", toggle_autolaunch},
        {"open_mic_privacy_settings", open_mic_privacy_settings},
        {"open_logs_folder", open_logs_folder},
        {"get_server_logs", get_server_logs},
        {"start_recording", start_recording},
        {"stop_recording", stop_recording},
        {"watch_audio_level", watch_audio_level},
        {"get_config", get_config},
        {"save_config", save_config},
        {"reset_settings", reset_settings},
        {"reset_app_data", reset_app_data},
        {"get_stats", get_stats},
        {"get_history", get_history},
        {"clear_history", clear_history},
        {"toggle_history_undo", toggle_history_undo},
        {"delete_history_entry", delete_history_entry},
        {"warm_llm", warm_llm},
        {"accept_model_licence", accept_model_licence},
        {"decline_model_licence", decline_model_licence},
        {"get_model_licence_status", get_model_licence_status},
        {"mark_licence_notice_seen", mark_licence_notice_seen},
        {"open_third_party_notices", open_third_party_notices},
        {"get_hardware_recommendation", get_hardware_recommendation},
        {"check_gpu_availability", check_gpu_availability},
        {"check_model_exists", check_model_exists},
        {"download_missing_model", download_missing_model},
        {"check_llm_exists", check_llm_exists},
        {"delete_model", delete_model},
        {"download_llm", download_llm},
        {"cancel_download", cancel_download},
    };
    // The array converts to a span over all its entries; a new command becomes callable only once
    // it is added above, under a name no other entry uses.
    return table;
}

} // namespace velmorin
