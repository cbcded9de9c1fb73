/*
 * Tests swap_folders, which puts a fresh folder in place of the current one and returns where the
 * previous contents ended up. A fixture builds apps/velmorin holding "old" and
 * apps/.velmorin.update holding "new". Tests inject an exchange function that fails with a chosen
 * errno, which forces either the two-rename path or an error. After a one-step exchange the old
 * contents sit at the fresh path, and after the fallback they sit at the aside path.
 */
#include "shell/updater/folder_swap.h"
#include "support/temp_home.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <set>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

// An exchange the file system refuses with `code`, as some refuse RENAME_EXCHANGE.
ExchangeFolders refused_with(int code)
{
    // Sets errno and returns -1, the failure convention of a system call, so swap_folders reads
    // the code as it would from the real exchange.
    return [code](const fs::path&, const fs::path&) {
        errno = code;
        return -1;
    };
}

class FolderSwap : public ::testing::Test {
protected:
    void SetUp() override { make_folders(); }

    void make_folders()
    {
        // Removing apps first lets each pass of the loop start again from the same two folders.
        fs::remove_all(home.root() / "apps");
        write_file(current / "velmorin", "old");
        write_file(fresh / "velmorin", "new");
    }

    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(home.root() / "apps"))
            found.insert(entry.path().filename().string());
        return found;
    }

    TempHome home;
    fs::path current = home.root() / "apps" / "velmorin";
    fs::path fresh = home.root() / "apps" / ".velmorin.update";
    fs::path aside = home.root() / "apps" / ".velmorin.old";
};

TEST_F(FolderSwap, ExchangesInOneStepWhereTheFileSystemCan)
{
    auto previous = swap_folders(current, fresh, aside);
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, fresh);
    EXPECT_EQ(read_file(current / "velmorin"), "new");
    EXPECT_EQ(read_file(fresh / "velmorin"), "old");
    EXPECT_FALSE(fs::exists(aside));

    // And back, as after a new program that failed to start.
    auto back = swap_folders(current, *previous, aside);
    ASSERT_TRUE(back);
    EXPECT_EQ(read_file(current / "velmorin"), "old");
    EXPECT_EQ(read_file(*back / "velmorin"), "new");
}

TEST_F(FolderSwap, FallsBackToTwoRenamesWhereTheExchangeIsRefused)
{
    // These three codes are answered with two renames instead of an error.
    for (int code : { EINVAL, ENOSYS, EOPNOTSUPP }) {
        SCOPED_TRACE(code);
        make_folders();
        auto previous = swap_folders(current, fresh, aside, refused_with(code));
        ASSERT_TRUE(previous);
        EXPECT_EQ(*previous, aside);
        EXPECT_EQ(read_file(current / "velmorin"), "new");
        EXPECT_EQ(read_file(aside / "velmorin"), "old");
        EXPECT_EQ(names(), (std::set<std::string>{ "velmorin", ".velmorin.old" }));

        // Swapping back passes fresh as the aside path, so the displaced folder lands at
        // .velmorin.update again.
        auto back = swap_folders(current, *previous, fresh, refused_with(code));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, fresh);
        EXPECT_EQ(read_file(current / "velmorin"), "old");
        EXPECT_EQ(read_file(fresh / "velmorin"), "new");
        EXPECT_EQ(names(), (std::set<std::string>{ "velmorin", ".velmorin.update" }));
    }
}

TEST_F(FolderSwap, TheFirstRenameIsUndoneWhenTheSecondFails)
{
    // With fresh missing, moving current aside succeeds but moving fresh in fails. The error names
    // that second move, and current is put back.
    fs::remove_all(fresh);
    auto swapped = swap_folders(current, fresh, aside, refused_with(EINVAL));
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message,
        "move " + fresh.string() + " to " + current.string() + ": No such file or directory");
    EXPECT_EQ(read_file(current / "velmorin"), "old");
    EXPECT_EQ(names(), std::set<std::string>{ "velmorin" });
}

TEST_F(FolderSwap, OtherFailuresOfTheExchangeChangeNothing)
{
    // EACCES is not one of the fallback codes, so the error is returned and nothing is moved.
    auto swapped = swap_folders(current, fresh, aside, refused_with(EACCES));
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message,
        "exchange " + fresh.string() + " with " + current.string() + ": Permission denied");
    EXPECT_EQ(read_file(current / "velmorin"), "old");
    EXPECT_EQ(read_file(fresh / "velmorin"), "new");
    EXPECT_FALSE(fs::exists(aside));
}

} // namespace
