#include "lib/settings_commands.h"
#include "lib/setup_app.h"
#include "modules/files/data_folders.h"
#include "modules/models/model_licences.h"
#include "modules/settings/app_config.h"
#include "support/cut_off_writes.h"
#include "support/temp_home.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

TEST(TidyDataFolder, StartUpRemovesWhatSavesCutOffByAKillLeftAndNothingElse)
{
    TempHome home;
    auto data = data_dir();
    AppConfig chosen = default_config();
    chosen.theme = "light";
    chosen.model_size = "large";
    ASSERT_TRUE(save_config_file(chosen));

    // Settings saved and reset over and over, as by the dashboard, until a kill -9 cuts a write off.
    std::vector<pid_t> crashed;
    // Three rounds give three ended pids, each expected to leave one cut-off temporary file.
    for (int round = 0; round < 3; ++round) {
        pid_t pid = kill_a_writer_midway(data, [&] {
            (void)save_config_file(chosen);
            (void)save_config_file(settings_after_reset(load_config()));
        });
        ASSERT_NE(pid, 0) << "no save was caught midway";
        crashed.push_back(pid);
    }
    const auto self = std::to_string(::getpid());
    // Same name pattern but with this process's pid; a save by the program that is running must
    // not be removed.
    write_file(data / (".config.json.tmp-" + self + "-0"), "a save of the program that runs");
    // "backup" is not a pid, so this name only looks like a temporary file and stays.
    write_file(data / ".config.json.tmp-backup", "the user's");
    auto before = names_in(data);
    for (pid_t pid : crashed) {
        auto mark = ".config.json.tmp-" + std::to_string(pid) + "-";
        EXPECT_EQ(std::count_if(before.begin(), before.end(),
                      [&](const std::string& name) { return name.starts_with(mark); }),
            1)
            << mark;
    }

    tidy_data_folder();

    // The three cut-off files are gone and the look-alikes remain. names_in yields names in sorted
    // order, which is the order ElementsAre lists them in.
    EXPECT_THAT(names_in(data),
        testing::ElementsAre(
            ".config.json.tmp-" + self + "-0", ".config.json.tmp-backup", "config.json", "temp"));
    // The real config still parses after every killed save, so none of them left it half written.
    auto config = parse_config_text(read_file(data / "config.json"));
    ASSERT_TRUE(config) << config.error().message;
}

TEST(TidyDataFolder, StartUpRemovesWhatCutOffWritesLeftBesideTheFileAStoredLinkLeadsTo)
{
    // One entry per file the program saves, each with the text it starts as and a save that
    // performs two writes through the program's own functions.
    struct Linked {
        std::string name;
        std::string stored;
        std::function<void()> save;
    };
    const Linked stores[] = {
        { "config.json", config_json_text(default_config()),
            [] {
                AppConfig chosen = default_config();
                chosen.theme = "light";
                (void)save_config_file(chosen);
                (void)save_config_file(default_config());
            } },
        { "model_licences.json", "{}",
            [] {
                (void)accept_licence("gemma-2-2b.gguf");
                (void)decline_licence("gemma-2-2b.gguf");
            } },
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        TempHome home;
        auto data = data_dir();
        // The user's dotfiles, kept in a folder of their own; the data folder holds a link.
        auto dotfiles = home.home() / "dotfiles";
        write_file(dotfiles / store.name, store.stored);
        fs::create_symlink("../dotfiles/" + store.name, data / store.name);
        // One full save through the link runs before any is interrupted.
        store.save();

        std::vector<pid_t> crashed;
        for (int round = 0; round < 2; ++round) {
            pid_t pid = kill_a_writer_midway(dotfiles, store.save);
            ASSERT_NE(pid, 0) << "no save was caught midway";
            crashed.push_back(pid);
        }
        // What stays in that folder: a write of the program that runs, other files' temporary
        // files, even of ended processes, and names that only look alike.
        const auto self = std::to_string(::getpid());
        // The pid of a process that has ended, used for another file's temporary name. Only
        // temporaries carrying the linked file's own name are tidied, so this one must stay.
        const auto ended = std::to_string(crashed.front());
        const std::vector<std::string> others = { "." + store.name + ".tmp-" + self + "-0",
            ".other.json.tmp-" + ended + "-1", "." + store.name + ".tmp-backup", "notes.txt" };
        for (const auto& name : others)
            write_file(dotfiles / name, "the user's");
        auto before = names_in(dotfiles);
        for (pid_t pid : crashed) {
            auto mark = "." + store.name + ".tmp-" + std::to_string(pid) + "-";
            EXPECT_EQ(std::count_if(before.begin(), before.end(),
                          [&](const std::string& name) { return name.starts_with(mark); }),
                1)
                << mark;
        }

        tidy_data_folder();

        // Expected listing: every look-alike plus the stored file itself, sorted like names_in's
        // output.
        std::vector<std::string> expected = others;
        expected.push_back(store.name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dotfiles), expected);
        // The link itself survives the tidy and is not replaced by a regular file.
        EXPECT_TRUE(fs::is_symlink(data / store.name));
    }
}
