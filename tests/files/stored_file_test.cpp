/*
 * Tests the stored-record helpers: read_file_if_present, read_stored_record, keep_unreadable_file,
 * replace_stored_file and move_to_new_name. read_file_if_present tells a missing file apart from
 * one that fails to read. read_stored_record pairs a parsed record with details of why a file was
 * unreadable. keep_unreadable_file moves or copies that content to a .corrupt name and reports on
 * stderr. The tests pass the unreadable details from the read into keep or replace, and each works
 * in a fresh TempHome.
 */
#include "modules/files/stored_file.h"
#include "support/append_only.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace velmorin;
using velmorin::test_support::AppendOnly;
using velmorin::test_support::names_in;
using velmorin::test_support::read_file;
using velmorin::test_support::take_every_kept_name;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;
namespace fs = std::filesystem;

namespace {

// A record that is its text; "bad" does not parse.
Result<std::string> parse_text(std::string_view text)
{
    // Only the exact text bad fails, so a test makes a damaged file by writing those three bytes.
    if (text == "bad")
        return Error{ "not a record" };
    return std::string(text);
}

// Ways for a file to be there and fail to read that also bind root.
enum class Unreadable { Folder, LinkLoop };

// A folder at the file's path fails on read, and a link that names itself fails on open. Either
// way the path exists yet yields no bytes, and the folder holds user content that keeping must not
// lose.
void make_unreadable(const fs::path& file, Unreadable how)
{
    fs::create_directories(file.parent_path());
    if (how == Unreadable::Folder)
        write_file(file / "inside", "the user's");
    else
        fs::create_symlink(file.filename(), file);
}

} // namespace

TEST(StoredFile, OnlyAMissingFileReadsAsNone)
{
    TempHome home;
    auto folder = home.root() / "data";
    fs::create_directories(folder);

    auto missing = read_file_if_present(folder / "config.json");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(*missing);
    // A dangling link counts as missing rather than as an error, unlike the link loop below.
    fs::create_symlink("nowhere.json", folder / "dangling.json");
    auto dangling = read_file_if_present(folder / "dangling.json");
    ASSERT_TRUE(dangling) << dangling.error().message;
    EXPECT_FALSE(*dangling);

    write_file(folder / "stats.json", "{}");
    auto present = read_file_if_present(folder / "stats.json");
    ASSERT_TRUE(present && *present);
    EXPECT_EQ(**present, "{}");

    // Each reason joins the failing step, the bare file name and the system error text.
    const std::pair<Unreadable, std::string> cases[] = {
        { Unreadable::Folder, "read folder.json: Is a directory" },
        { Unreadable::LinkLoop, "open loop.json: Too many levels of symbolic links" },
    };
    for (const auto& [how, reason] : cases) {
        auto file = folder / (how == Unreadable::Folder ? "folder.json" : "loop.json");
        make_unreadable(file, how);
        auto read = read_file_if_present(file);
        ASSERT_FALSE(read) << reason;
        EXPECT_EQ(read.error().message, reason);
        // An unreadable file gives an empty record and a reason with no bytes. That tells
        // keep_unreadable_file there is nothing to copy, only a path to move.
        auto stored = read_stored_record(file, parse_text);
        EXPECT_EQ(stored.record, "");
        ASSERT_TRUE(stored.unreadable);
        EXPECT_FALSE(stored.unreadable->bytes);
        EXPECT_EQ(stored.unreadable->reason, reason);
    }
}

TEST(StoredFile, AMissingFileHasNothingToKeep)
{
    TempHome home;
    auto file = home.root() / "data" / "config.json";
    fs::create_directories(file.parent_path());
    // With no file there are no unreadable details, so keeping succeeds, prints nothing and leaves
    // the folder empty.
    auto stored = read_stored_record(file, parse_text);
    EXPECT_EQ(stored.record, "");
    EXPECT_FALSE(stored.unreadable);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(keep_unreadable_file(file, stored.unreadable));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 0);
}

TEST(StoredFile, AFileThatCannotBeReadIsMovedAsideWhole)
{
    const std::pair<Unreadable, std::string> cases[] = {
        { Unreadable::Folder, "read config.json: Is a directory" },
        { Unreadable::LinkLoop, "open config.json: Too many levels of symbolic links" },
    };
    for (const auto& [how, reason] : cases) {
        TempHome home;
        auto file = home.root() / "data" / "config.json";
        // An earlier copy keeps its name.
        write_file(file.string() + ".corrupt", "earlier");
        make_unreadable(file, how);
        auto stored = read_stored_record(file, parse_text);
        testing::internal::CaptureStderr();
        // With no bytes the whole path is moved aside. Because config.json.corrupt is taken, the
        // next name, config.json.corrupt.1, is used, and afterwards the old path no longer exists,
        // even as a link.
        auto kept = keep_unreadable_file(file, stored.unreadable);
        ASSERT_TRUE(kept) << kept.error().message;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "settings: config.json could not be read (" + reason
                + "); its old content is kept in config.json.corrupt.1\n");
        auto copy = fs::path(file.string() + ".corrupt.1");
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        if (how == Unreadable::Folder) {
            EXPECT_EQ(read_file(copy / "inside"), "the user's");
        } else {
            ASSERT_TRUE(fs::is_symlink(copy));
            // The link is moved, not followed, so it still names config.json.
            EXPECT_EQ(fs::read_symlink(copy), "config.json");
        }
        EXPECT_EQ(read_file(file.string() + ".corrupt"), "earlier");
    }
}

TEST(StoredFile, AFileThatCannotBeKeptStaysWhereItIs)
{
    TempHome home;
    auto file = home.root() / "data" / "stats.json";
    make_unreadable(file, Unreadable::Folder);
    // After take_every_kept_name the move reports that stats.json.corrupt exists. Nothing is
    // printed, and the folder with the user's file stays at its path.
    take_every_kept_name(file);
    testing::internal::CaptureStderr();
    auto kept = keep_unreadable_file(file, read_stored_record(file, parse_text).unreadable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message, "move stats.json to stats.json.corrupt: File exists");
    EXPECT_EQ(read_file(file / "inside"), "the user's");
}

// Bytes that were read but failed to parse are copied to stats.json.corrupt. The original stays in
// place with the same bytes.
TEST(StoredFile, ADamagedFileKeepsItsBytesBesideAsBefore)
{
    TempHome home;
    auto file = home.root() / "data" / "stats.json";
    write_file(file, "bad");
    auto stored = read_stored_record(file, parse_text);
    ASSERT_TRUE(stored.unreadable && stored.unreadable->bytes);
    EXPECT_EQ(*stored.unreadable->bytes, "bad");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(keep_unreadable_file(file, stored.unreadable));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "settings: stats.json could not be read (not a record); its old content is kept in "
        "stats.json.corrupt\n");
    EXPECT_EQ(read_file(file), "bad");
    EXPECT_EQ(read_file(file.string() + ".corrupt"), "bad");
}

// Keeping the same damage twice must not add a second copy: an existing copy with equal bytes is
// reported instead. For example, in the after-a-gap case .corrupt holds other and .corrupt.7 holds
// bad, so both saves name .corrupt.7 and no .corrupt.1 is made.
TEST(StoredFile, TheSameDamageIsKeptOnceWhereverItsCopyIs)
{
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> beside;
        std::string kept_in;
    };
    // Only a file of a copy's own name counts, not a link to one or a name that only looks alike.
    const Case cases[] = {
        { "a numbered copy", { { ".corrupt", "other" }, { ".corrupt.1", "bad" } }, "stats.json.corrupt.1" },
        { "after a gap", { { ".corrupt", "other" }, { ".corrupt.7", "bad" } }, "stats.json.corrupt.7" },
        { "another name", { { ".corrupt.x", "bad" }, { ".corrupt.1.bak", "bad" } }, "stats.json.corrupt" },
        { "a link", { { ".corrupt", "->elsewhere" } }, "stats.json.corrupt.1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        auto file = home.root() / "data" / "stats.json";
        write_file(file, "bad");
        write_file(file.parent_path() / "elsewhere", "bad");
        for (const auto& [suffix, text] : c.beside) {
            auto path = fs::path(file.string() + suffix);
            // A text that starts with -> makes a symbolic link to the rest of the text instead of
            // a file.
            if (text.starts_with("->"))
                fs::create_symlink(text.substr(2), path);
            else
                write_file(path, text);
        }
        auto before = names_in(file.parent_path());
        for (int save = 0; save < 2; ++save) {
            testing::internal::CaptureStderr();
            ASSERT_TRUE(keep_unreadable_file(file, read_stored_record(file, parse_text).unreadable));
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "settings: stats.json could not be read (not a record); its old content is kept in "
                    + c.kept_in + "\n");
        }
        EXPECT_EQ(read_file(file.parent_path() / c.kept_in), "bad");
        auto after = names_in(file.parent_path());
        // The only name allowed to appear is kept_in, and only if it was not there already. The
        // after list is compared unsorted, so names_in must list names in sorted order.
        if (!std::count(before.begin(), before.end(), c.kept_in))
            before.push_back(c.kept_in);
        std::sort(before.begin(), before.end());
        EXPECT_EQ(after, before);
    }
}

// When the folder or the file is append-only, every one of three saves fails with the same
// message. Each prints nothing, leaves no temporary file or .corrupt copy, and keeps the original
// bad bytes.
TEST(StoredFile, ASaveAnAppendOnlyPlaceRefusesLeavesNothingBehindAndKeepsNoCopy)
{
    struct Case {
        std::string what;
        // Whether data/stats.json is a link to dotfiles/stats.json, and what is made append-only.
        bool linked;
        std::string append_only;
        std::string refusal;
    };
    // In the linked case the failing step is making a temporary file for stats.json.corrupt in
    // data, while dotfiles stays writable and ends up unchanged.
    const Case cases[] = {
        { "the folder", false, "data", "create a temporary file for stats.json: Operation not permitted" },
        { "the file", false, "data/stats.json", "replace stats.json: Operation not permitted" },
        { "the folder of the link", true, "data",
            "create a temporary file for stats.json.corrupt: Operation not permitted" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        auto file = home.root() / "data" / "stats.json";
        auto dotfiles = home.root() / "dotfiles";
        write_file(c.linked ? dotfiles / "stats.json" : file, "bad");
        fs::create_directories(file.parent_path());
        if (c.linked)
            fs::create_symlink(dotfiles / "stats.json", file);
        AppendOnly append_only(home.root() / c.append_only);
        // If AppendOnly cannot set the flag, the test is skipped with its reason.
        if (!append_only.set())
            GTEST_SKIP() << append_only.refusal();

        testing::internal::CaptureStderr();
        for (int save = 0; save < 3; ++save) {
            auto saved = replace_stored_file(file, read_stored_record(file, parse_text).unreadable, "new");
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().message, c.refusal);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{ "stats.json" });
        EXPECT_EQ(read_file(file), "bad");
        if (c.linked) {
            EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{ "stats.json" });
        }
    }
}

TEST(StoredFile, AMoveTakesTheFirstFreeNameAndReplacesNothing)
{
    TempHome home;
    auto folder = home.root() / "data";
    write_file(folder / "target.json", "target");
    fs::create_symlink("target.json", folder / "link.json");
    write_file(folder / "kept", "first");

    // link.json is moved as a link, not followed. Because kept exists, kept.1 is taken, and
    // neither kept nor target.json changes.
    auto moved = move_to_new_name(folder / "link.json", folder / "kept");
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, folder / "kept.1");
    EXPECT_TRUE(fs::is_symlink(folder / "kept.1"));
    EXPECT_EQ(read_file(folder / "target.json"), "target");
    EXPECT_EQ(read_file(folder / "kept"), "first");

    // A second move of the now absent source fails, and the message names the first candidate,
    // kept.
    auto missing = move_to_new_name(folder / "link.json", folder / "kept");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "move link.json to kept: No such file or directory");
}
