/*
 * Checks the modes of what the program keeps in its data folder under a usual 022 umask: folders
 * are 0700 and files 0600. It also checks that start-up tidying tightens looser modes already on
 * disk without following links. UsualUmask sets the mask for the length of a test and puts the
 * earlier mask back afterwards.
 */
#include "lib/setup_app.h"
#include "modules/db/history_db.h"
#include "modules/files/data_folders.h"
#include "modules/files/latency_log.h"
#include "modules/models/model_licences.h"
#include "modules/settings/app_config.h"
#include "modules/settings/app_stats.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

// The umask of a usual desktop session for the life of the object.
class UsualUmask {
public:
    // umask returns the previous mask; the destructor restores it, so later tests see the process
    // mask unchanged.
    UsualUmask()
        : m_before(::umask(022))
    {
    }
    ~UsualUmask() { ::umask(m_before); }

private:
    mode_t m_before;
};

unsigned mode_of(const fs::path& path)
{
    struct stat info { };
    // lstat reads a link's own mode, not its target's; the mask keeps the permission bits together
    // with setuid, setgid and sticky.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

mode_t current_umask()
{
    // The umask can only be read by setting it, so the next line sets back the value just read.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

TEST(PrivateData, EveryFileTheProgramKeepsIsTheUsersAlone)
{
    UsualUmask umask;
    TempHome home;
    auto data = data_dir();

    // Each of these calls makes the program create one of its files, so the checks below see the
    // modes it gives at creation.
    EXPECT_TRUE(save_config_file(default_config()));
    update_stats(3, 2, 0, "Editor");
    ASSERT_TRUE(save_licences(licences_path(), LicenceRecord{}));
    log_latency("total 120 ms");
    {
        auto db = HistoryDb::open(data / "history.db");
        ASSERT_TRUE(db);
        HistoryEntry entry;
        entry.timestamp = 1;
        entry.text = "a private dictation";
        ASSERT_TRUE((*db)->insert(entry));
        // The journal files exist while the database is open.
        for (auto name : { "history.db", "history.db-wal", "history.db-shm" })
            EXPECT_EQ(mode_of(data / name), 0600u) << name;
    }
    // Tidying runs after the database is closed, and the checks below cover what it leaves.
    tidy_data_folder();

    for (const auto& folder : { data, logs_dir(), models_dir(), temp_dir() })
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    for (auto name : { "config.json", "stats.json", "model_licences.json", "history.db", "logs/latency.log" })
        EXPECT_EQ(mode_of(data / name), 0600u) << name;
    // Per file, not through the process: other folders of the program keep their usual modes.
    EXPECT_EQ(current_umask(), 022u);
}

TEST(PrivateData, StartUpTightensWhatAnOlderVersionLeftOpen)
{
    UsualUmask umask;
    TempHome home;
    auto data = home.home() / ".velmorin";
    write_file(data / "config.json", "{}");
    write_file(data / "history.db", "");
    write_file(data / "logs" / "llama-server.log", "");
    write_file(home.root() / "elsewhere.txt", "");
    // The link inside the data folder leads to a file outside it, which is set to 0644 below;
    // tidying must leave that target's mode alone.
    fs::create_symlink(home.root() / "elsewhere.txt", data / "link.txt");
    for (const auto& path : { data, data / "logs" })
        fs::permissions(path, fs::perms(0755));
    for (const auto& path : { data / "config.json", data / "history.db", data / "logs" / "llama-server.log",
             home.root() / "elsewhere.txt" })
        fs::permissions(path, fs::perms(0644));

    tidy_data_folder();

    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "logs"), 0700u);
    EXPECT_EQ(mode_of(data / "config.json"), 0600u);
    EXPECT_EQ(mode_of(data / "history.db"), 0600u);
    EXPECT_EQ(mode_of(data / "logs" / "llama-server.log"), 0600u);
    // What a link leads to is not the program's to change.
    EXPECT_EQ(mode_of(home.root() / "elsewhere.txt"), 0644u);
}
