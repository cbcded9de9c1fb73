#include "lib/factory_reset.h"

#include "lib/command_args.h"
#include "lib/settings_commands.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "modules/files/side_programs.h"
#include "modules/llm_server/llm_server_manager.h"
#include "modules/models/download_registry.h"
#include "modules/settings/app_config.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace velmorin {

namespace {

// Download threads get this long to notice their flag before their files are touched.
constexpr auto SETTLE_PAUSE = 150ms;
// A file that resists deletion gets a few short retries before it is left in place.
constexpr int DELETE_ATTEMPTS = 3;
constexpr auto DELETE_RETRY_PAUSE = 50ms;

void remove_file_quietly(const fs::path& path)
{
    std::error_code error;
    fs::remove(path, error);
}

// Deletes the folder with everything in it when it exists; with Recreate::Yes it comes back empty.
enum class Recreate { No, Yes };
void clear_folder(const fs::path& folder, Recreate recreate)
{
    if (!path_exists(folder))
        return;
    std::error_code error;
    fs::remove_all(folder, error);
    if (recreate == Recreate::Yes)
        fs::create_directory(folder, error);
}

bool is_model_file_name(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
        [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return name.starts_with("ggml-") || name.ends_with(".bin") || name.ends_with(".gguf")
        || name.ends_with(".part");
}

void remove_with_retries(const fs::path& file)
{
    for (int attempt = 0; attempt < DELETE_ATTEMPTS; ++attempt) {
        std::error_code error;
        fs::remove(file, error);
        if (!error)
            return;
        std::this_thread::sleep_for(DELETE_RETRY_PAUSE);
    }
}

// Speech models, partial downloads and stray language models directly in the data folder;
// folders are never swept.
void remove_model_files(const fs::path& data)
{
    for_each_file(data, [](const fs::path& file) {
        if (is_model_file_name(file.filename().string()))
            remove_with_retries(file);
    });
}

void remove_models(const fs::path& data)
{
    remove_file_quietly(data / "model_licences.json");
    clear_folder(data / "models", Recreate::Yes);
    // The application's own roaming folder once held the language models.
    if (auto legacy = legacy_app_models_dir(); !legacy.empty())
        clear_folder(legacy, Recreate::No);
    remove_model_files(data);
}

} // namespace

Result<void> reset_app_data(AppHandle& app, DeleteModels delete_models)
{
    cancel_all_downloads();
    if (app.llm_server)
        app.llm_server->stop_server();
    std::this_thread::sleep_for(SETTLE_PAUSE);

    // A failure of either leaves its store as it was and is reported once the rest is done.
    auto settings_stored = store_and_announce(app, default_config());
    // The table stays, empty.
    auto history_cleared = clear_history_rows();

    auto data = data_dir();
    for (auto name : { "history.json", "stats.json" }) {
        if (path_exists(data / name))
            remove_file_quietly(data / name);
    }
    if (delete_models == DeleteModels::Yes)
        remove_models(data);
    clear_folder(data / "temp", Recreate::Yes);
    clear_folder(data / "logs", Recreate::Yes);
    std::string not_done = settings_stored ? "" : settings_stored.error().message;
    if (!history_cleared) {
        not_done += not_done.empty() ? "" : ". ";
        not_done += "The history was not cleared: " + history_cleared.error().message;
    }
    if (!not_done.empty())
        return Error{ std::move(not_done) };
    return {};
}

Result<Json> reset_app_data(const CommandCall& call, AppHandle& app)
{
    auto delete_models = CommandArgs(call).boolean("deleteModels");
    if (!delete_models)
        return delete_models.error();
    if (auto reset = reset_app_data(app, *delete_models ? DeleteModels::Yes : DeleteModels::No); !reset)
        return reset.error();
    return Json(nullptr);
}

} // namespace velmorin
