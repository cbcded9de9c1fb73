/*
 * Checks that a save over a data file that no longer parses copies the damage aside once, and
 * never while the rewrite is refused. For each store and each kind of refusal, a temporary home
 * holds the damaged text. The saves run as a normal user, first with the file or the link's folder
 * locked, then unlocked, then over the same damage written again. The test then compares all that
 * standard error received and the files left behind.
 */
#include "modules/files/data_folders.h"
#include "modules/settings/app_config.h"
#include "modules/settings/app_stats.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velmorin;
using velmorin::test_support::names_in;
using velmorin::test_support::read_file;
using velmorin::test_support::run_as_normal_user;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;
namespace fs = std::filesystem;

namespace {

// A store of the data folder: its file, a save of it, and how a save's failure reads on
// standard error (the settings' save returns it; the statistics write it themselves).
struct Store {
    std::string name;
    std::function<void()> save;
    std::function<std::string(const std::string& error)> failure_line;
    std::function<std::string(const std::string& text)> parse_error;
};

const Store STORES[] = {
    { "config.json",
        [] {
            AppConfig chosen;
            chosen.theme = "light";
            if (auto saved = save_config_file(chosen); !saved)
                std::fprintf(stderr, "%s\n", saved.error().message.c_str());
        },
        [](const std::string& error) { return error + "\n"; },
        [](const std::string& text) { return parse_config_text(text).error().message; } },
    { "stats.json", [] { update_stats(3, 1, 0, "Editor"); },
        [](const std::string& error) { return "stats: this dictation was not counted: " + error + "\n"; },
        [](const std::string& text) { return parse_stats_text(text).error().message; } },
};

// Ways for a rewrite of a damaged file to be refused, with the refusal, as a user whom file
// modes bind: the file read-only, or the folder of the file a link leads to.
struct Refusal {
    std::string what;
    bool linked;
    std::string error;
};

} // namespace

TEST(DamagedStoredFile, ARefusedRewriteKeepsNoCopyAndTheSameDamageIsKeptOnce)
{
    const Refusal refusals[] = {
        { "a read-only file", false, "write NAME: Permission denied" },
        { "a read-only folder of the linked file", true,
            "create a temporary file for NAME: Permission denied" },
    };
    // JSON cut off after a key, so each store's parser rejects it.
    const std::string damaged = "{\"total_words\": 3, \"hotkey\": ";
    for (const auto& store : STORES) {
        for (const auto& refusal : refusals) {
            SCOPED_TRACE(store.name + ", " + refusal.what);
            TempHome home;
            const auto link = data_dir() / store.name;
            const auto dotfiles = home.root() / "dotfiles";
            // In the linked case the damaged file lives under dotfiles, and the data folder holds
            // only a link to it.
            const auto file = refusal.linked ? dotfiles / store.name : link;
            write_file(file, damaged);
            if (refusal.linked)
                fs::create_symlink(file, link);
            const auto locked = refusal.linked ? dotfiles : file;
            // Mode 0500 leaves the folder readable but lets no new file be created in it, so the
            // rewrite's temporary file cannot be made; 0400 forbids writing the file itself. The
            // open modes give the owner write access again.
            const mode_t locked_mode = refusal.linked ? 0500 : 0400;
            const mode_t open_mode = refusal.linked ? 0700 : 0600;

            std::string skip;
            auto run = run_as_normal_user(
                home.root(),
                [&] {
                    ::chmod(locked.c_str(), locked_mode);
                    // Three refused saves: each should print only its failure, with no copy of the
                    // damage made.
                    for (int save = 0; save < 3; ++save)
                        store.save();
                    ::chmod(locked.c_str(), open_mode);
                    store.save();
                    // The same damage again, as a restored backup brings it back.
                    write_file(file, damaged);
                    // This fifth save meets damage equal to the .corrupt copy already kept.
                    store.save();
                    return 0;
                },
                skip);
            // run_as_normal_user fills skip when it cannot run the body, and then the case is
            // skipped rather than failed.
            if (!skip.empty())
                GTEST_SKIP() << skip;
            ASSERT_EQ(run.status, 0) << run.errors;

            auto refused = refusal.error;
            // For config.json, the first refusal reads: write config.json: Permission denied.
            refused.replace(refused.find("NAME"), 4, store.name);
            const auto kept = "settings: " + store.name + " could not be read (" + store.parse_error(damaged)
                + "); its old content is kept in " + store.name + ".corrupt\n";
            const auto line = store.failure_line(refused);
            // Three failure lines, then one notice for each of the two saves made after unlocking;
            // the refused saves add no notice.
            EXPECT_EQ(run.errors, line + line + line + kept + kept);
            EXPECT_EQ(read_file(data_dir() / (store.name + ".corrupt")), damaged);
            auto copies = names_in(data_dir());
            // Only names containing .corrupt are kept, and exactly one may remain, so keeping the
            // same damage twice leaves a single copy.
            std::erase_if(
                copies, [](const std::string& name) { return name.find(".corrupt") == std::string::npos; });
            EXPECT_EQ(copies, std::vector<std::string>{ store.name + ".corrupt" });
            EXPECT_NE(read_file(file), damaged);
            if (refusal.linked) {
                // The save must leave the link a link, with no temporary file beside its target.
                EXPECT_TRUE(fs::is_symlink(link));
                EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{ store.name });
            }
        }
    }
}
