/*
 * Checks the helpers that hand a target or a settings page to an outside program. StandInOpeners
 * points PATH at a private bin folder of links to one test program from VELMORIN_FAKES_DIR. That
 * program writes the argv it received as JSON to the file named in VELMORIN_OPEN_LOG. Each test
 * then compares that argv with the expected one and checks that the started process was reaped.
 */
#include "platform/opener.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// Puts stand-in programs of the given names first in PATH and collects what they were given.
class StandInOpeners {
public:
    explicit StandInOpeners(std::initializer_list<const char*> names)
    {
        fs::create_directories(m_home.root() / "bin");
        // Every name links to the same program, so the log tells the programs apart only by
        // argv[0].
        for (const char* name : names)
            fs::create_symlink(fs::path(VELMORIN_FAKES_DIR) / "xdg-open", m_home.root() / "bin" / name);
        // PATH holds only this folder, so any program not linked here cannot be found.
        m_environment.set("PATH", (m_home.root() / "bin").string());
        m_environment.set("VELMORIN_OPEN_LOG", log().string());
    }

    fs::path log() const { return m_home.root() / "opened.json"; }

    // The argv the stand-in received, once it has written it.
    nlohmann::json wait_for_call() const
    {
        test_support::wait_until([&] { return fs::exists(log()); }, std::chrono::seconds(10));
        return nlohmann::json::parse(test_support::read_file(log()));
    }

private:
    test_support::TempHome m_home;
    test_support::ScopedEnvironment m_environment;
};

// Reaped: the process is gone from /proc, not left as a zombie.
bool reaped_within_deadline(pid_t pid)
{
    // A zombie keeps its /proc entry, so the entry vanishing within 10 seconds shows that the
    // child's exit status was collected.
    return test_support::wait_until(
        [&] { return !fs::exists("/proc/" + std::to_string(pid)); }, std::chrono::seconds(10));
}

} // namespace

TEST(Opener, HandsTheTargetOverAsOneArgumentAndReapsTheChild)
{
    // Spaces, shell metacharacters, quotes and URL query characters must all arrive unchanged as
    // the single argument after the program name.
    const std::string targets[] = {
        "/home/user/My Logs/",
        "/tmp/x; touch pwned",
        "$(id) `id` \"quoted\" 'single' \\back",
        "https://example.org/?a=1&b=2",
    };
    for (const std::string& target : targets) {
        // Each target gets a fresh home, so a log left by the previous target cannot satisfy the
        // wait.
        StandInOpeners openers({ "xdg-open" });
        auto pid = open_with_default_handler(target);
        ASSERT_TRUE(pid) << pid.error().message;
        EXPECT_EQ(openers.wait_for_call(), nlohmann::json::array({ "xdg-open", target }));
        EXPECT_TRUE(reaped_within_deadline(*pid)) << target;
    }
}

TEST(Opener, MissingProgramIsAnError)
{
    // No names are linked, so xdg-open is missing from PATH.
    StandInOpeners openers({});
    auto pid = open_with_default_handler("/tmp");
    ASSERT_FALSE(pid);
    EXPECT_THAT(pid.error().message, testing::StartsWith("start xdg-open: "));
}

TEST(Opener, SoundSettingsOnlyForAKnownDesktopWithItsProgram)
{
    struct Case {
        const char* desktop; // null: unset
        std::vector<const char*> installed;
        nlohmann::json started; // null: nothing
    };
    const Case cases[] = {
        { "ubuntu:GNOME", { "gnome-control-center" }, { "gnome-control-center", "sound" } },
        { "KDE", { "systemsettings" }, { "systemsettings", "kcm_pulseaudio" } },
        { "GNOME", {}, nullptr },
        { "SomethingElse", { "gnome-control-center" }, nullptr },
        { nullptr, { "gnome-control-center" }, nullptr },
    };
    for (const Case& c : cases) {
        StandInOpeners openers({});
        for (const char* program : c.installed)
            fs::create_symlink(
                fs::path(VELMORIN_FAKES_DIR) / "xdg-open", fs::path(std::getenv("PATH")) / program);
        test_support::ScopedEnvironment desktop;
        desktop.set("XDG_CURRENT_DESKTOP", c.desktop ? std::optional<std::string>(c.desktop) : std::nullopt);
        auto pid = open_sound_settings();
        // A null expectation means open_sound_settings must fail, whether the desktop is unknown,
        // unset or lacks its program; a value with a prefix and colon, as in ubuntu:GNOME, still
        // counts as GNOME.
        if (c.started.is_null()) {
            EXPECT_FALSE(pid) << (c.desktop ? c.desktop : "unset");
            continue;
        }
        ASSERT_TRUE(pid) << pid.error().message;
        EXPECT_EQ(openers.wait_for_call(), c.started);
        EXPECT_TRUE(reaped_within_deadline(*pid));
    }
}
