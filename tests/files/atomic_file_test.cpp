/*
 * Checks write_file_atomically, write_new_file, read_whole_file and the two cleanup functions
 * against real folders made under a TempHome. Each test writes, then checks content, permissions,
 * link targets and the exact folder listing, so a leftover temporary file fails it. Support
 * helpers make a folder append-only, fill a small disk or kill a writer partway through, to reach
 * failures a plain folder cannot give. Temporary files take the form ".NAME.tmp-PID-N", and the
 * cleanup tests expect only well-formed names of ended processes to be removed.
 */
#include "modules/files/atomic_file.h"
#include "support/append_only.h"
#include "support/cut_off_writes.h"
#include "support/full_disk.h"
#include "support/temp_home.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmorin;
using velmorin::test_support::AppendOnly;
using velmorin::test_support::ended_process;
using velmorin::test_support::FullDisk;
using velmorin::test_support::kill_a_writer_midway;
using velmorin::test_support::names_in;
using velmorin::test_support::read_file;
using velmorin::test_support::RunningProcess;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;
namespace fs = std::filesystem;

namespace {

// Counts hidden entries too, without descending into subfolders.
std::size_t entries_in(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, ReplacesTheWholeContentAndLeavesNoTemporaryFile)
{
    TempHome home;
    auto file = home.root() / "data" / "stats.json";
    write_file(file, std::string(10000, 'x'));
    // The explicit length keeps the embedded NUL and the 0xff byte, which the char* constructor
    // would cut off at the NUL; being far shorter than the old 10000 bytes, any tail left over
    // would show.
    const std::string bytes("{\n  \"a\": 1\0\xff}", 14);
    ASSERT_TRUE(write_file_atomically(file, bytes));
    EXPECT_EQ(read_file(file), bytes);
    // A single entry means the write's temporary file is gone.
    EXPECT_EQ(entries_in(file.parent_path()), 1u);

    auto fresh = home.root() / "data" / "new.json";
    // An empty write still has to create the file.
    ASSERT_TRUE(write_file_atomically(fresh, ""));
    EXPECT_EQ(read_file(fresh), "");
}

TEST(AtomicFile, KeepsPermissionsAndWritesThroughALink)
{
    TempHome home;
    auto target = home.root() / "dotfiles" / "config.json";
    auto link = home.root() / "data" / "config.json";
    write_file(target, "old");
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    // The target's permissions are narrowed after the link is made; the write must keep owner read
    // and write only, not replace the file with default permissions.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(write_file_atomically(link, "new"));
    // The link itself must stay a link, not be replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(
        fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFile, ALinkWritesThroughToATargetNotThereYet)
{
    TempHome home;
    auto data = home.root() / "data";
    auto dotfiles = home.root() / "dotfiles";
    fs::create_directories(data);
    fs::create_directories(dotfiles);
    // What the link leads to: a name in another folder, given as it is, relative, or by another link.
    const std::pair<std::string, fs::path> cases[] = {
        { "absolute", dotfiles / "config.json" },
        { "relative", "../dotfiles/config.json" },
        { "through a link", "chained.json" },
    };
    // Each round first removes what the last one made; in the third case config.json leads to
    // chained.json, which leads on to ../dotfiles/config.json.
    for (const auto& [what, target] : cases) {
        SCOPED_TRACE(what);
        fs::remove(dotfiles / "config.json");
        fs::remove(data / "config.json");
        fs::remove(data / "chained.json");
        fs::create_symlink("../dotfiles/config.json", data / "chained.json");
        fs::create_symlink(target, data / "config.json");
        // The writes of such a link are made where it leads, and so is the debris of a crash.
        write_file(dotfiles / (".config.json.tmp-" + std::to_string(ended_process()) + "-1"), "debris");
        // The planted debris lies beside the target, not beside the link, so this cleanup must
        // follow the link to remove it.
        remove_abandoned_temporary_files_of(data / "config.json");

        auto written = write_file_atomically(data / "config.json", "new");
        ASSERT_TRUE(written) << written.error().message;
        ASSERT_TRUE(fs::is_symlink(data / "config.json"));
        // The link keeps its own text, relative or absolute, not a resolved path.
        EXPECT_EQ(fs::read_symlink(data / "config.json"), target);
        EXPECT_EQ(read_file(dotfiles / "config.json"), "new");
        // No temporary file is left beside the target.
        EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{ "config.json" });
        EXPECT_EQ(fs::status(dotfiles / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(AtomicFile, ALinkThatCannotLeadToAFileStaysAndTheWriteSaysWhy)
{
    TempHome home;
    auto data = home.root() / "data";
    fs::create_directories(data);
    const std::string missing = (home.root() / "missing" / "config.json").string();
    // One link leads into a folder that does not exist, the other leads to itself; the expected
    // messages name the link, and in the first case also the full target path.
    const std::pair<fs::path, std::string> cases[] = {
        { missing, "write " + missing + ", where config.json leads: No such file or directory" },
        { "config.json", "write config.json: Too many levels of symbolic links" },
    };
    for (const auto& [target, reason] : cases) {
        SCOPED_TRACE(target);
        fs::remove(data / "config.json");
        fs::create_symlink(target, data / "config.json");
        auto written = write_file_atomically(data / "config.json", "new");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, reason);
        ASSERT_TRUE(fs::is_symlink(data / "config.json"));
        EXPECT_EQ(fs::read_symlink(data / "config.json"), target);
        EXPECT_EQ(names_in(data), std::vector<std::string>{ "config.json" });
    }
    // The write must not create the missing folder.
    EXPECT_FALSE(fs::exists(home.root() / "missing"));
}

TEST(AtomicFile, FailuresLeaveTheOldContentAndNoDebris)
{
    TempHome home;
    auto folder = home.root() / "data";
    // config.json is a folder with content: replacing it must fail and leave the folder whole.
    fs::create_directories(folder / "config.json" / "inside");
    EXPECT_FALSE(write_file_atomically(folder / "config.json", "x"));
    EXPECT_TRUE(fs::is_directory(folder / "config.json" / "inside"));
    EXPECT_EQ(entries_in(folder), 1u);

    EXPECT_FALSE(write_file_atomically(home.root() / "missing" / "config.json", "x"));
    EXPECT_FALSE(fs::exists(home.root() / "missing"));

    // Root ignores permission bits, so the read-only case could not fail; the checks above still
    // count when it skips.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files";
    write_file(folder / "pinned.json", "pinned");
    fs::permissions(folder / "pinned.json", fs::perms::owner_read);
    EXPECT_FALSE(write_file_atomically(folder / "pinned.json", "x"));
    EXPECT_EQ(read_file(folder / "pinned.json"), "pinned");
}

TEST(AtomicFile, ANewFileTakesTheFirstFreeNameAndReplacesNothing)
{
    TempHome home;
    auto folder = home.root() / "data";
    fs::create_directories(folder);
    auto first = folder / "config.json.corrupt";
    // Each call takes the next free name, the base name first and then ".1", ".2", and never
    // overwrites an earlier file.
    for (std::string bytes : { "first", "second", "third" }) {
        auto written = write_new_file(first, bytes);
        ASSERT_TRUE(written) << written.error().message;
    }
    EXPECT_EQ(read_file(first), "first");
    EXPECT_EQ(read_file(folder / "config.json.corrupt.1"), "second");
    EXPECT_EQ(read_file(folder / "config.json.corrupt.2"), "third");
    EXPECT_EQ(entries_in(folder), 3u);
}

TEST(AtomicFile, AnAppendOnlyFolderRefusesAWriteBeforeItsTemporaryFile)
{
    TempHome home;
    auto folder = home.root() / "data";
    write_file(folder / "config.json", "old");
    // Such a folder takes new names but gives none up: a temporary file made there could be
    // neither renamed into place nor removed, also by a later start.
    AppendOnly append_only(folder);
    if (!append_only.set())
        GTEST_SKIP() << append_only.refusal();
    // Covers replacing a file, creating one by an atomic write, and write_new_file; the last
    // lambda reduces write_new_file's result so all three share one signature.
    const std::pair<std::string, std::function<Result<void>()>> writes[] = {
        { "config.json", [&] { return write_file_atomically(folder / "config.json", "new"); } },
        { "new.json", [&] { return write_file_atomically(folder / "new.json", "new"); } },
        { "config.json.corrupt",
            [&]() -> Result<void> {
                auto created = write_new_file(folder / "config.json.corrupt", "old");
                if (!created)
                    return created.error();
                return {};
            } },
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        auto written = write();
        ASSERT_FALSE(written);
        EXPECT_EQ(
            written.error().message, "create a temporary file for " + name + ": Operation not permitted");
    }
    // The listing shows that no temporary file was ever created.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{ "config.json" });
    EXPECT_EQ(read_file(folder / "config.json"), "old");
}

TEST(AtomicFile, OnAFullDiskWritesFailWithTheReasonAndLeaveNoDebris)
{
    TempHome home;
    auto folder = home.root() / "data";
    FullDisk disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << disk.refusal();
    // Written before the disk is filled, so there is old content that has to survive.
    ASSERT_TRUE(write_file_atomically(folder / "stats.json", "old"));
    disk.fill();

    auto replaced = write_file_atomically(folder / "stats.json", "new");
    ASSERT_FALSE(replaced);
    // The message gives only the file name, not the full path.
    EXPECT_EQ(replaced.error().message, "write stats.json: No space left on device");
    auto created = write_new_file(folder / "stats.json.corrupt", "old");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "write stats.json.corrupt: No space left on device");

    EXPECT_EQ(read_file(folder / "stats.json"), "old");
    // The file that fills the disk, and the old one.
    EXPECT_EQ(entries_in(folder), 2u);
}

TEST(AtomicFile, AReaderNeverSeesAPartialFile)
{
    TempHome home;
    auto file = home.root() / "stats.json";
    const std::string small(100, 'a');
    const std::string large(200000, 'b');
    ASSERT_TRUE(write_file_atomically(file, small));

    // done ends the reader's loop; reads == 0 keeps it reading at least once even when the writer
    // has already finished.
    std::atomic<bool> done{ false };
    std::thread writer([&] {
        for (int round = 0; round < 50; ++round)
            (void)write_file_atomically(file, round % 2 ? small : large);
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        auto content = read_whole_file(file);
        ASSERT_TRUE(content) << content.error().message;
        // Any other content, such as a partly written large file, fails and reports its size.
        ASSERT_TRUE(*content == small || *content == large) << "read " << content->size() << " bytes";
        ++reads;
    }
    writer.join();
}

TEST(AtomicFile, TheDebrisOfAWriteACrashCutOffGoesOnceItsProcessHasEnded)
{
    TempHome home;
    auto folder = home.root() / "data";
    auto file = folder / "config.json";
    write_file(file, "old");
    // 4 MiB gives the kill time to land partway through the write.
    const std::string bytes(4 << 20, 'x');
    pid_t crashed = kill_a_writer_midway(folder, [&] { (void)write_file_atomically(file, bytes); });
    ASSERT_NE(crashed, 0) << "no write was caught midway";
    const auto crashed_text = std::to_string(crashed);
    auto debris = names_in(folder);
    // In names_in's order the dot-named debris comes before config.json.
    ASSERT_EQ(debris.size(), 2u);
    EXPECT_THAT(debris[0], testing::StartsWith(".config.json.tmp-" + crashed_text + "-"));
    EXPECT_EQ(debris[1], "config.json");

    // Debris of other writes of ended processes, in the writers' own form.
    const auto ended = std::to_string(ended_process());
    // The last name holds an inner ".tmp-5-2" and ends in 4294967295, the largest 32-bit counter,
    // and must still count as debris.
    for (auto name : { ".stats.json.tmp-" + ended + "-7", ".config.json.corrupt.tmp-" + ended + "-0",
             ".a.tmp-5-2.tmp-" + ended + "-4294967295" })
        write_file(folder / name, "debris");
    // What stays: files of running processes, names that only look alike, and what is not a file.
    RunningProcess running;
    const auto self = std::to_string(::getpid());
    // Kept are files of this process and of a running one, a missing or empty counter, a leading
    // zero or a sign in the pid, a leading zero in the counter, a trailing suffix, a counter above
    // 32 bits, an oversized pid, pid 0, no leading dot, an empty base name and an upper-case TMP.
    const std::vector<std::string> kept_files = {
        ".config.json.tmp-" + self + "-0",
        ".config.json.tmp-" + std::to_string(running.pid()) + "-3",
        ".config.json.tmp-" + ended,
        ".config.json.tmp-" + ended + "-",
        ".config.json.tmp-0" + ended + "-1",
        ".config.json.tmp-+" + ended + "-1",
        ".config.json.tmp--" + ended + "-1",
        ".config.json.tmp-" + ended + "-01",
        ".config.json.tmp-" + ended + "-1.bak",
        ".config.json.tmp-" + ended + "-4294967296",
        ".config.json.tmp-99999999999-1",
        ".config.json.tmp-0-1",
        "config.json.tmp-" + ended + "-1",
        "..tmp-" + ended + "-1",
        ".config.json.TMP-" + ended + "-1",
    };
    for (const auto& name : kept_files)
        write_file(folder / name, "kept");
    // A folder, a link and a file in a subfolder all carry names of ended processes, yet only
    // regular files directly in the folder may be removed.
    fs::create_directories(folder / (".history.tmp-" + ended + "-1") / "inside");
    write_file(folder / "elsewhere", "target");
    fs::create_symlink("elsewhere", folder / (".link.json.tmp-" + ended + "-1"));
    write_file(folder / "sub" / (".config.json.tmp-" + ended + "-1"), "kept");

    remove_abandoned_temporary_files(folder);

    std::vector<std::string> expected = kept_files;
    expected.insert(expected.end(),
        { "config.json", ".history.tmp-" + ended + "-1", "elsewhere", ".link.json.tmp-" + ended + "-1",
            "sub" });
    // Sorted to match the order names_in returns.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    // On a loaded machine the writer may finish whole writes before the one that is cut off: the
    // file holds the last whole one, never a part.
    const auto content = read_file(file);
    EXPECT_TRUE(content == "old" || content == bytes) << content.size() << " bytes";
    // Removing nothing through the link leaves its target's content as it was.
    EXPECT_EQ(read_file(folder / "elsewhere"), "target");
    EXPECT_TRUE(fs::is_regular_file(folder / "sub" / (".config.json.tmp-" + ended + "-1")));
    EXPECT_TRUE(fs::is_directory(folder / (".history.tmp-" + ended + "-1") / "inside"));
}
