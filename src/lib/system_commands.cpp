/*
 * Handlers for page commands that reach the audio service, the login autostart entry, the desktop
 * opener and the server log. The device listing and the test chime run on detached threads, so the
 * command does not wait for them. The other handlers reply null once their call returns. The log
 * is read whole, checked as UTF-8, split into lines and cut to its last lines.
 */
#include "lib/system_commands.h"

#include "lib/command_args.h"
#include "modules/audio/chime.h"
#include "modules/audio/device_list.h"
#include "modules/files/data_folders.h"
#include "platform/audio_devices.h"
#include "platform/autostart.h"
#include "platform/opener.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmorin {

namespace {

constexpr std::uint64_t DEFAULT_LOG_LINES = 100;

// The whole file, or none when it cannot be opened; a read error is the Error.
std::optional<Result<std::string>> read_whole_file(const std::filesystem::path& path)
{
    // Any open failure, not only a missing file, gives no value, which tail_server_log reports as
    // no logs yet.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t count = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried; on any other error errno is saved before
        // close runs, since close may change it.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int code = errno;
            ::close(fd);
            return Result<std::string>(Error{ std::strerror(code) });
        }
        if (count == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return Result<std::string>(std::move(text));
}

} // namespace

std::string tail_server_log(std::optional<std::uint64_t> max_lines)
{
    auto read = read_whole_file(logs_dir() / "llama-server.log");
    if (!read)
        return "No server logs found yet.";
    if (!*read)
        return "Failed to read server logs: " + read->error().message;
    const std::string& text = **read;
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr))
        return "Failed to read server logs: the file is not valid UTF-8";

    // Splits on '\n' and drops a '\r' just before it; a trailing newline adds no empty last line,
    // so "a\r\nb\n" gives the two lines "a" and "b".
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }

    std::uint64_t limit = max_lines.value_or(DEFAULT_LOG_LINES);
    // A short log is returned as read, with its '\r's and final newline kept.
    if (lines.size() <= limit)
        return text;
    const std::size_t first = lines.size() - limit;
    std::string tail;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first)
            tail += '\n';
        tail += lines[i];
    }
    return tail;
}

void get_audio_devices(const CommandCall&, AppHandle&, DeferredReply reply)
{
    // The reply is copied into the lambda and called from the new thread once the listing returns.
    auto list = [reply] {
        Json names = Json::array();
        for (std::string& name : list_input_devices(system_audio_devices()))
            names.push_back(std::move(name));
        reply(std::move(names));
    };
    try {
        std::thread(list).detach();
    } catch (const std::system_error&) {
        // No thread to ask the audio service on: as when the listing fails.
        reply(Json::array());
    }
}

Result<Json> play_chime_test(const CommandCall&, AppHandle&)
{
    try {
        // play_chime_twice sleeps 550 ms between the two chimes, so it runs off the command thread
        // and the reply does not wait for it.
        std::thread(play_chime_twice).detach();
    } catch (const std::system_error&) {
        // No thread for the test sound: it stays silent.
    }
    return Json(nullptr);
}

Result<Json> toggle_autolaunch(const CommandCall& call, AppHandle&)
{
    auto enabled = CommandArgs(call).boolean("enabled");
    if (!enabled)
        return enabled.error();
    auto executable = current_executable();
    if (!executable)
        return Json(nullptr);
    // The stored `auto_launch` setting is the page's business; the outcome here is not reported.
    (void)set_autostart(*enabled, *executable);
    return Json(nullptr);
}

Result<Json> open_mic_privacy_settings(const CommandCall&, AppHandle&)
{
    (void)open_sound_settings();
    return Json(nullptr);
}

Result<Json> open_logs_folder(const CommandCall&, AppHandle&)
{
    (void)open_with_default_handler(logs_dir().string());
    return Json(nullptr);
}

Result<Json> get_server_logs(const CommandCall& call, AppHandle&)
{
    auto max_lines = read_optional_count(call, "maxLines");
    if (!max_lines)
        return max_lines.error();
    return Json(tail_server_log(*max_lines));
}

} // namespace velmorin
