#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <glib.h>
#include <string>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path)
{
    const std::string& bytes = path.native();
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

// The Exec value for one program path, by the Desktop Entry rules: the path is one quoted
// argument (", `, $ and \ escaped inside the quotes), then the value's own escapes apply
// (\ doubled, line breaks and tabs written as \n, \r, \t) and % is doubled for the field codes.
std::string exec_value(const std::string& program)
{
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\r':
            value += "\\r";
            break;
        case '\t':
            value += "\\t";
            break;
        case '%':
            value += "%%";
            break;
        default:
            value += c;
        }
    }
    return value;
}

} // namespace

Result<fs::path> current_executable()
{
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return Error{ "find the running program: " + error.message() };
    return path;
}

fs::path autostart_entry_path()
{
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    fs::path folder;
    if (config_home && *config_home && fs::path(config_home).is_absolute())
        folder = config_home;
    else if (const char* home = std::getenv("HOME"))
        folder = fs::path(home) / ".config";
    return folder / "autostart" / "velmorin.desktop";
}

Result<void> set_autostart(bool enabled, const fs::path& executable)
{
    fs::path entry = autostart_entry_path();
    std::error_code error;
    if (!enabled) {
        fs::remove(entry, error);
        if (error)
            return Error{ "remove " + entry.string() + ": " + error.message() };
        return {};
    }
    fs::create_directories(entry.parent_path(), error);
    if (error)
        return Error{ "create " + entry.parent_path().string() + ": " + error.message() };
    std::ofstream file(entry, std::ios::binary | std::ios::trunc);
    file << "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velmorin\n"
            "Exec="
         << exec_value(path_text(executable))
         << "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    file.close();
    if (!file)
        return Error::from_errno("write " + entry.string());
    return {};
}

} // namespace velmorin
