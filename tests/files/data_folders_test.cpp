/*
 * Tests that data_dir, logs_dir and models_dir resolve folders under a temporary home. An
 * earlier-named folder is renamed to .velmorin only when .velmorin is absent, and folders deleted
 * between calls are made again on the next call. models_dir gathers .gguf files into data/models
 * without overwriting anything. Each test builds its own TempHome, so every test starts from an
 * empty home.
 */
#include "modules/files/data_folders.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

using namespace velmorin;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;
namespace fs = std::filesystem;

// The rename carries the folder's contents with it, so config.json appears under .velmorin and the
// old folder name is gone after the first call.
TEST(DataFolders, EarlierFolderIsRenamedOnceWithItsContents)
{
    TempHome home;
    write_file(home.home() / ".vornaskeli-models" / "config.json", "{}");
    auto data = data_dir();
    EXPECT_EQ(data, home.home() / ".velmorin");
    EXPECT_TRUE(fs::exists(data / "config.json"));
    EXPECT_FALSE(fs::exists(home.home() / ".vornaskeli-models"));
}

// When .velmorin already exists, nothing is merged: old.txt stays in the earlier folder and is not
// copied across.
TEST(DataFolders, BothFoldersPresentLeavesTheEarlierOneAlone)
{
    TempHome home;
    write_file(home.home() / ".vornaskeli-models" / "old.txt", "old");
    fs::create_directories(home.home() / ".velmorin");
    data_dir();
    EXPECT_TRUE(fs::exists(home.home() / ".vornaskeli-models" / "old.txt"));
    EXPECT_FALSE(fs::exists(home.home() / ".velmorin" / "old.txt"));
}

TEST(DataFolders, MissingFoldersAreCreatedAgain)
{
    TempHome home;
    EXPECT_TRUE(fs::is_directory(data_dir()));
    auto logs = logs_dir();
    fs::remove_all(logs);
    EXPECT_TRUE(fs::is_directory(logs_dir()));
}

TEST(DataFolders, ModelsFolderTakesOnlyExactGgufFilesWithoutOverwriting)
{
    TempHome home;
    auto data = home.home() / ".velmorin";
    write_file(data / "phi-3-mini.gguf", "moved");
    write_file(data / "gemma-2-2b.gguf", "stays");
    write_file(data / "models" / "gemma-2-2b.gguf", "already there");
    // Only names that end in lowercase .gguf and have a name before it move. Model.GGUF, a bare
    // .gguf and a folder called x.gguf all stay put. A model already in models keeps its content,
    // so the loose gemma copy stays beside it.
    write_file(data / "Model.GGUF", "x");
    write_file(data / ".gguf", "x");
    fs::create_directories(data / "x.gguf");
    // A model in the models folder under the per-user data home is moved in too, yet that folder
    // itself is left in place.
    write_file(home.data_home() / "com.velmorin.app" / "models" / "llama-3-8b.gguf", "roaming");

    auto models = models_dir();
    EXPECT_EQ(models, data / "models");
    EXPECT_EQ(test_support::read_file(models / "phi-3-mini.gguf"), "moved");
    EXPECT_EQ(test_support::read_file(models / "gemma-2-2b.gguf"), "already there");
    EXPECT_EQ(test_support::read_file(data / "gemma-2-2b.gguf"), "stays");
    EXPECT_TRUE(fs::exists(data / "Model.GGUF"));
    EXPECT_TRUE(fs::exists(data / ".gguf"));
    EXPECT_TRUE(fs::is_directory(data / "x.gguf"));
    EXPECT_EQ(test_support::read_file(models / "llama-3-8b.gguf"), "roaming");
    EXPECT_TRUE(fs::is_directory(home.data_home() / "com.velmorin.app" / "models"));
}
