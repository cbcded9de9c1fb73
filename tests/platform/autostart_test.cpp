/*
 * Checks the autostart desktop entry. Its path comes from XDG_CONFIG_HOME or falls back to the
 * home's .config folder. The Exec line that set_autostart writes reads back as exactly the
 * executable path, and disabling removes the file. exec_arguments reparses the entry with GLib the
 * way a desktop would, and ConfigHome sets or unsets the variable for one case through
 * ScopedEnvironment.
 */
#include "platform/autostart.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <glib.h>
#include <gtest/gtest.h>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// Reads the entry the way desktops do: the key file's own unescaping, then the Exec rules
// (%% is a literal %, the rest parses like a shell word list).
std::vector<std::string> exec_arguments(const fs::path& entry)
{
    g_autoptr(GKeyFile) file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string command = exec ? exec : "";
    // The search resumes one past the kept %, so each pair becomes one: "100%%" turns into "100%",
    // and "%%%%" turns into "%%".
    for (std::size_t at = command.find("%%"); at != std::string::npos; at = command.find("%%", at + 1))
        command.erase(at, 1);
    int argc = 0;
    g_auto(GStrv) argv = nullptr;
    // Shell-word parsing makes quoting matter, so a single resulting argument shows the path was
    // quoted as one word.
    EXPECT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) << command;
    return std::vector<std::string>(argv, argv + argc);
}

struct ConfigHome {
    explicit ConfigHome(const char* value)
    {
        // A null value unsets the variable, which keeps the unset case apart from the empty one.
        environment.set("XDG_CONFIG_HOME", value ? std::optional<std::string>(value) : std::nullopt);
    }
    test_support::ScopedEnvironment environment;
};

} // namespace

TEST(Autostart, EntryLivesUnderTheConfigHome)
{
    test_support::TempHome home;
    std::string custom = (home.root() / "config").string();
    struct Case {
        const char* config_home;
        fs::path expected;
    };
    // Empty and relative values are treated like an unset variable.
    const Case cases[] = {
        { custom.c_str(), home.root() / "config/autostart/velmorin.desktop" },
        { nullptr, home.home() / ".config/autostart/velmorin.desktop" },
        { "", home.home() / ".config/autostart/velmorin.desktop" },
        { "relative/config", home.home() / ".config/autostart/velmorin.desktop" },
    };
    for (const Case& c : cases) {
        ConfigHome config(c.config_home);
        EXPECT_EQ(autostart_entry_path(), c.expected) << (c.config_home ? c.config_home : "unset");
    }
}

TEST(Autostart, ExecutablePathIsOneQuotedArgumentWhateverItHolds)
{
    test_support::TempHome home;
    ConfigHome config((home.root() / "config").c_str());
    // Each path holds spaces, quotes, $, backticks, backslashes, %, line breaks or a semicolon
    // that an unquoted Exec line would split or expand.
    const std::string paths[] = {
        "/opt/Velmorin App/velmorin",
        "/opt/a\"b/$HOME/`id`/back\\slash/velmorin",
        "/opt/100%/%u/velmorin",
        "/opt/line\nbreak\ttab/velmorin; rm -rf ~",
    };
    for (const std::string& path : paths) {
        ASSERT_TRUE(set_autostart(true, path));
        EXPECT_EQ(exec_arguments(autostart_entry_path()), std::vector<std::string>{ path }) << path;
    }
    // The path is not used when disabling.
    ASSERT_TRUE(set_autostart(false, "/ignored"));
    EXPECT_FALSE(fs::exists(autostart_entry_path()));
    // Nothing to remove is no failure.
    EXPECT_TRUE(set_autostart(false, "/ignored"));
}

TEST(Autostart, TheRunningExecutableIsFound)
{
    auto executable = current_executable();
    ASSERT_TRUE(executable);
    // The name of the test binary this runs in.
    EXPECT_EQ(executable->filename(), "test_platform");
}
