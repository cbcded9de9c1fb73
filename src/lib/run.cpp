#include "lib/run.h"

#include "lib/dispatcher.h"
#include "lib/launch_key.h"
#include "lib/setup_app.h"
#include "modules/audio/audio_state.h"
#include "modules/files/data_folders.h"
#include "modules/llm/model_choice.h"
#include "modules/llm_server/llm_server_manager.h"
#include "modules/models/download_registry.h"
#include "platform/linux/main_thread_call.h"
#include "platform/linux_desktop.h"
#include "shell/app_manifest.h"
#include "shell/bridge.h"
#include "shell/gtk_windows.h"
#include "shell/headless_windows.h"
#include "shell/plugin_commands.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/updater/new_program.h"
#include "shell/updater/updater.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtk/gtk.h>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace velmorin {

namespace {

[[noreturn]] void fail_start(const std::string& message)
{
    std::fprintf(stderr, "velmorin: %s\n", message.c_str());
    AppHandle::end_process_now(101);
}

// The manifest is built on a thread with an 8 MiB stack, and start-up waits for it.
AppManifest build_manifest()
{
    struct Job {
        std::optional<Result<AppManifest>> manifest;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->manifest = generate_app_context(embedded_asset_table());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        fail_start("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.manifest || !*job.manifest)
        fail_start("the application manifest failed during creation: "
            + (job.manifest ? job.manifest->error().message : std::string("no result")));
    return **job.manifest;
}

// What the update's hand-over asks of the main thread is quick; a loop that does not take it
// in this time fails the hand-over.
constexpr std::chrono::seconds MAIN_THREAD_DEADLINE{ 10 };

bool has_display()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

std::filesystem::path instance_socket_path()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime && *runtime && std::filesystem::is_directory(runtime, error))
        return std::filesystem::path(runtime) / "velmorin.sock";
    return data_dir() / "velmorin.sock";
}

std::filesystem::path update_record_file()
{
    return data_dir() / "update-record.json";
}

} // namespace

int run(int argc, char** argv)
{
    // Before any thread starts: it changes the environment.
    auto serving_report = ServingReport::take_from_environment();
    auto audio_state = std::make_shared<AudioState>();
    auto api_key = make_launch_api_key();
    if (!api_key)
        fail_start(api_key.error().message);
    // Children of the program (the inference server) are started by the process-wide spawner,
    // which ties each one to the program's life, so nothing more is set up for them here.
    auto llm_server = LlmServerManager::create(
        *api_key, program_llm_server_settings(std::getenv(LLM_SERVER_PORT_VARIABLE), std::cerr));
    AppManifest manifest = build_manifest();

    prepare_desktop_threads();
    const bool desktop = has_display() && gtk_init_check(&argc, &argv);
    // GTK adopts the user's locale; numbers in console lines, logs and JSON must keep their
    // decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    AppHandle* app_for_callbacks = nullptr;

    // A later launch hands over to the running one before it creates anything.
    std::unique_ptr<SingleInstance> instance;
    const std::function<void()> on_second_launch = [&app_for_callbacks] {
        if (app_for_callbacks)
            on_second_instance(*app_for_callbacks);
    };
    auto acquired = SingleInstance::acquire(instance_socket_path(), on_second_launch);
    if (!acquired) {
        std::fprintf(
            stderr, "%s; running without the single-instance check\n", acquired.error().message.c_str());
    } else if (std::holds_alternative<SingleInstance::HandedOver>(*acquired)) {
        return 0;
    } else {
        instance = std::move(std::get<std::unique_ptr<SingleInstance>>(*acquired));
    }

    auto program_file = running_program_file();

    std::unique_ptr<Dispatcher> dispatcher;
    std::shared_ptr<WindowControl> windows;
    std::unique_ptr<Updater> updater;
    BridgeHandlers handlers;
    handlers.program_command
        = [&dispatcher](CommandCall call) { return dispatcher->invoke_handler(std::move(call)); };
    handlers.plugin_command = [&windows, &manifest, &updater](CommandCall call) {
        return run_plugin_command(std::move(call), *windows, manifest, updater.get());
    };
    std::vector<std::string> labels;
    for (const auto& definition : manifest.windows()) {
        if (definition.create)
            labels.emplace_back(definition.label);
    }
    auto bridge = Bridge::start(*manifest.assets, *manifest.access_rules, std::move(handlers), labels,
        preferred_bridge_port(::getuid(), data_dir()));
    if (!bridge)
        fail_start(bridge.error().message);
    if (desktop) {
        windows = GtkWindows::create(
            manifest.windows(),
            [&](std::string_view label) { return (*bridge)->window_url(std::string(label)); },
            manifest.declared->default_icon);
    } else {
        // Without a display the page is opened in a browser: each window's address, once.
        for (const auto& label : labels)
            std::printf("[Shell] %s: %s\n", label.c_str(), (*bridge)->window_url(label).c_str());
        std::fflush(stdout);
        windows = std::make_shared<HeadlessWindows>(labels);
    }

    AppHandle app{ **bridge, audio_state, llm_server };
    if (program_file) {
        // The hand-over runs on the updater's thread. The inference server and downloads stop
        // there; the single-instance socket and the bridge's port, which live on the main
        // thread, are released before the new program starts and looks for them: on the same
        // port the page keeps its stored state. Handed over, the program ends as Quit does.
        const auto main_thread = std::this_thread::get_id();
        HandOverSteps steps;
        steps.let_go = [&app, &instance, &bridge, main_thread]() -> Result<std::uint16_t> {
            if (app.llm_server)
                app.llm_server->stop_server();
            cancel_all_downloads();
            return call_on_main_thread<std::uint16_t>(
                main_thread,
                [&instance, &bridge]() -> Result<std::uint16_t> {
                    instance.reset();
                    (*bridge)->stop_listening();
                    return (*bridge)->port();
                },
                MAIN_THREAD_DEADLINE);
        };
        steps.take_back = [&app, &instance, &bridge, &on_second_launch, main_thread]() -> Result<void> {
            if (app.llm_server)
                warm_llm_if_enabled(app.llm_server);
            return call_on_main_thread<void>(
                main_thread,
                [&instance, &bridge, &on_second_launch]() -> Result<void> {
                    if (!instance) {
                        auto again = SingleInstance::acquire(instance_socket_path(), on_second_launch);
                        if (again && std::holds_alternative<std::unique_ptr<SingleInstance>>(*again))
                            instance = std::move(std::get<std::unique_ptr<SingleInstance>>(*again));
                        else
                            std::fprintf(stderr, "updater: running on without the single-instance check\n");
                    }
                    return (*bridge)->listen_again();
                },
                MAIN_THREAD_DEADLINE);
        };
        steps.end = [&app] { app.exit_process(0); };
        updater = std::make_unique<Updater>(
            UpdaterOptions{ std::string(manifest.declared->updater_settings), *program_file,
                std::string(manifest.version()), update_record_file() },
            **bridge, std::move(steps));
    } else {
        std::fprintf(stderr, "updater: unavailable: %s\n", program_file.error().message.c_str());
    }
    app.windows = windows;
    app.run_on_main_thread = post_to_main_loop;
    app.desktop
        = std::make_shared<const Desktop>(open_desktop(desktop ? GtkMainLoop::Runs : GtkMainLoop::Absent));
    app_for_callbacks = &app;
    dispatcher = std::make_unique<Dispatcher>(app);

    std::unique_ptr<Tray> tray;
    auto install_tray = [&](std::span<const std::uint8_t> icon, std::vector<TrayMenuItem> items,
                            std::function<void(const std::string&)> on_item) -> Result<void> {
        if (!desktop) {
            std::fprintf(stderr, "tray: unavailable without a display\n");
            return {};
        }
        auto created = Tray::create(icon, std::move(items), std::move(on_item));
        if (!created)
            return created.error();
        tray = std::move(*created);
        return {};
    };
    if (auto ready = setup_app(app, manifest.declared->default_icon, install_tray); !ready)
        fail_start("setup failed: " + ready.error().message);

    // Once this program serves, the program that started it in an update hears so, and what an
    // update left beside its folder goes: the previous program holds its folder until it has ended.
    std::jthread remove_leftovers;
    post_to_main_loop([&serving_report, &bridge, &remove_leftovers, &program_file] {
        serving_report.send((*bridge)->port());
        if (program_file) {
            remove_leftovers = std::jthread([folder = program_file->parent_path()] {
                remove_update_leftovers(update_record_file(), folder);
            });
        }
    });

    if (desktop) {
        gtk_main();
    } else {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    }
    return 0;
}

} // namespace velmorin
