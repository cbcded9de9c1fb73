#pragma once

// The shell's updater: finds a newer signed release, downloads it beside the program's
// folder, verifies its minisign signature, unpacks it into a new folder and swaps that folder
// with the program's in one step. Work runs on threads of its own; the page hears the download
// through "updater-progress" events.

#include "common/command_call.h"
#include "common/event_sink.h"
#include "common/result.h"
#include "shell/updater/update_document.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmorin {

struct UpdaterOptions {
    // The manifest's `updater` settings (JSON text); `updater.json` beside the program
    // replaces them.
    std::string manifest_settings;
    // The running executable by its real path; its folder is what an update replaces.
    std::filesystem::path program_file;
    // The package version releases are compared with.
    std::string current_version;
};

// Runs once the new folder is in place, on the updater's thread: the program starts the new
// one and ends. The install command gets no answer after it.
using UpdateInstalled = std::function<void(const std::filesystem::path& program_file)>;

class Updater {
public:
    Updater(UpdaterOptions options, EventSink& events, UpdateInstalled on_installed);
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
    // folder is unchanged when it fails.
    Result<void> install(const OfferedRelease& release);

private:
    void run_on_thread(std::function<void()> work);

    UpdaterOptions m_options;
    EventSink& m_events;
    UpdateInstalled m_on_installed;
    std::atomic<bool> m_stop{ false };
    std::atomic<bool> m_installing{ false };
    std::mutex m_mutex;
    std::optional<OfferedRelease> m_offered;
    std::vector<std::thread> m_threads;
};

// The real path of the running executable.
Result<std::filesystem::path> running_program_file();

// Removes what an update leaves beside the program's folder: the folder swapped out and any
// unfinished download or unpacking. The new program calls this when it starts.
void remove_update_leftovers(const std::filesystem::path& program_file);

// Starts the program detached from this process (its own session, no shared descriptors).
Result<void> launch_detached(const std::filesystem::path& program_file);

} // namespace velmorin
