#include "platform/descriptor_limit.h"
#include "platform/opener.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <glib.h>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velmorin {

namespace {

bool found_in_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && ::access((std::string(folder) + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// The settings program of each desktop that has one for sound, by XDG_CURRENT_DESKTOP entry.
struct SoundSettings {
    std::string_view desktop;
    std::vector<std::string> argv;
};

const std::vector<SoundSettings>& sound_settings_programs()
{
    static const std::vector<SoundSettings> programs = {
        { "GNOME", { "gnome-control-center", "sound" } },
        { "Unity", { "gnome-control-center", "sound" } },
        { "Budgie", { "gnome-control-center", "sound" } },
        { "KDE", { "systemsettings", "kcm_pulseaudio" } },
        { "Cinnamon", { "cinnamon-settings", "sound" } },
        { "MATE", { "mate-volume-control" } },
        { "XFCE", { "pavucontrol" } },
        { "LXQt", { "pavucontrol-qt" } },
    };
    return programs;
}

} // namespace

Result<pid_t> spawn_detached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return Error{ "start: no program" };
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    // Its own session, so that the terminal's signals for the program do not reach it, and the
    // descriptor limit the program was started with; GLib closes our descriptors in the child.
    GError* error = nullptr;
    GPid pid = 0;
    if (!g_spawn_async(
            nullptr, arguments.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
            [](gpointer) {
                ::setsid();
                restore_inherited_descriptor_limit();
            },
            nullptr, &pid, &error)) {
        Error failure{ "start " + argv[0] + ": " + error->message };
        g_error_free(error);
        return failure;
    }

    // Nobody waits for the result, but the process must not linger as a zombie.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread of its own, reap it here; these programs hand over and end quickly.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return pid;
}

Result<pid_t> open_with_default_handler(const std::string& target)
{
    return spawn_detached({ "xdg-open", target });
}

Result<pid_t> open_sound_settings()
{
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view desktops = current ? current : "";
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first.
    while (!desktops.empty()) {
        auto colon = desktops.find(':');
        std::string_view desktop = desktops.substr(0, colon);
        for (const SoundSettings& settings : sound_settings_programs()) {
            if (settings.desktop == desktop && found_in_path(settings.argv[0]))
                return spawn_detached(settings.argv);
        }
        if (colon == std::string_view::npos)
            break;
        desktops.remove_prefix(colon + 1);
    }
    return Error{ "no sound settings known for this desktop" };
}

} // namespace velmorin
