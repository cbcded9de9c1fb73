#include "modules/files/atomic_file.h"
#include "support/full_disk.h"
#include "support/temp_home.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmorin;
using velmorin::test_support::FullDisk;
using velmorin::test_support::read_file;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;
namespace fs = std::filesystem;

namespace {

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
    const std::string bytes("{\n  \"a\": 1\0\xff}", 14);
    ASSERT_TRUE(write_file_atomically(file, bytes));
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(entries_in(file.parent_path()), 1u);

    auto fresh = home.root() / "data" / "new.json";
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
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(write_file_atomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(
        fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFile, FailuresLeaveTheOldContentAndNoDebris)
{
    TempHome home;
    auto folder = home.root() / "data";
    fs::create_directories(folder / "config.json" / "inside");
    EXPECT_FALSE(write_file_atomically(folder / "config.json", "x"));
    EXPECT_TRUE(fs::is_directory(folder / "config.json" / "inside"));
    EXPECT_EQ(entries_in(folder), 1u);

    EXPECT_FALSE(write_file_atomically(home.root() / "missing" / "config.json", "x"));
    EXPECT_FALSE(fs::exists(home.root() / "missing"));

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
    for (std::string bytes : { "first", "second", "third" }) {
        auto written = write_new_file(first, bytes);
        ASSERT_TRUE(written) << written.error().message;
    }
    EXPECT_EQ(read_file(first), "first");
    EXPECT_EQ(read_file(folder / "config.json.corrupt.1"), "second");
    EXPECT_EQ(read_file(folder / "config.json.corrupt.2"), "third");
    EXPECT_EQ(entries_in(folder), 3u);
}

TEST(AtomicFile, OnAFullDiskWritesFailWithTheReasonAndLeaveNoDebris)
{
    TempHome home;
    auto folder = home.root() / "data";
    FullDisk disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << disk.refusal();
    ASSERT_TRUE(write_file_atomically(folder / "stats.json", "old"));
    disk.fill();

    auto replaced = write_file_atomically(folder / "stats.json", "new");
    ASSERT_FALSE(replaced);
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
        ASSERT_TRUE(*content == small || *content == large) << "read " << content->size() << " bytes";
        ++reads;
    }
    writer.join();
}
