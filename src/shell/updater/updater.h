#pragma once

// The shell's updater: finds a newer signed release, downloads it beside the program's
// folder, verifies its minisign signature, unpacks it into a new folder and swaps that folder
// with the program's in one step, then hands over to the new program. Only a folder that holds
// nothing but its release (release_folder.h) is swapped, and what the update makes beside it is
// written down first (update_record.h). Work runs on threads of its own; the page hears the
// download through "updater-progress" events.

#include "common/command_call.h"
#include "common/event_sink.h"
#include "common/result.h"
#include "shell/updater/folder_lock.h"
#include "shell/updater/release_folder.h"
#include "shell/updater/update_document.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmorin {

// The name of a release's package, which its signature's trusted comment must name.
std::string release_package_name(std::string_view version);

struct UpdaterOptions {
    // The manifest's `updater` settings (JSON text); `updater.json` beside the program
    // replaces them.
    std::string manifest_settings;
    // The running executable by its real path; its folder is what an update replaces.
    std::filesystem::path program_file;
    // The package version releases are compared with.
    std::string current_version;
    // Where an update writes down what it makes beside the program's folder before it makes
    // it (update_record.h); in the data folder.
    std::filesystem::path record_file;
    // How long the new program may take to report that it serves on the bridge's port.
    std::chrono::milliseconds hand_over_deadline{ 30'000 };
};

// What the program does around the hand-over to the new program; each runs on the updater's
// thread.
struct HandOverSteps {
    // Lets go of what the new program takes over (the inference server, downloads, the
    // single-instance socket and the bridge's port); gives the port the new program is to
    // answer on.
    std::function<Result<std::uint16_t>()> let_go;
    // After a failed hand-over: takes the socket and the port back.
    std::function<Result<void>()> take_back;
    // The new program serves: this one ends. The install command gets no answer.
    std::function<void()> end;
};

// A release in the program's place, the previous folder beside it, kept from removal while
// this lives.
struct SwappedRelease {
    std::filesystem::path previous;
    // The update's other name for a folder, where swapping back may move the release aside.
    std::filesystem::path spare;
    FolderLock lock;
};

class Updater {
public:
    Updater(UpdaterOptions options, EventSink& events, HandOverSteps steps);
    // Abandons running transfers and waits for the threads.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // "plugin:updater|check" and "plugin:updater|download_and_install": false for other
    // names. The reply comes from the updater's thread.
    bool handle(CommandCall call);

    // The release to offer, or none; remembered for the install.
    Result<std::optional<OfferedRelease>> check();
    // Downloads, verifies and swaps in the release, with progress events; the program's
    // folder is unchanged when it fails. A folder that holds anything but its release and its
    // update settings is refused before anything is fetched.
    Result<SwappedRelease> install(const OfferedRelease& release);
    // Starts the new program and waits for it to report that it serves on the bridge's port
    // (new_program.h); then this program ends. Otherwise the new program is ended, the previous folder
    // swapped back and the socket and port taken back, and the error says why.
    Result<void> hand_over(SwappedRelease swapped);

private:
    void run_on_thread(std::function<void()> work);

    UpdaterOptions m_options;
    EventSink& m_events;
    HandOverSteps m_steps;
    std::atomic<bool> m_stop{ false };
    std::atomic<bool> m_installing{ false };
    std::mutex m_mutex;
    std::optional<OfferedRelease> m_offered;
    std::vector<std::thread> m_threads;
};

// The real path of the running executable.
Result<std::filesystem::path> running_program_file();

// Removes what the last update wrote down in `record_file` that it made beside the program's
// folder `program_dir`: the folder swapped out, once the program that ran from it has let go of
// it and when it holds only its release, and any unfinished download or unpacking. The new
// program calls this once it serves; it may wait.
void remove_update_leftovers(
    const std::filesystem::path& record_file, const std::filesystem::path& program_dir);

} // namespace velmorin
