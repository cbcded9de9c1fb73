/*
 * Checks how the llama programs are located and what environment they are started with. Install
 * gives each test a temporary home with three folders: an executable folder and a resource folder
 * laid out as an installed program has them, and a development folder that does not exist.
 * locate_llama_binary tries its candidates in a fixed order and prefers a folder that also holds
 * the library. build_llama_path and llama_environment put the program folders ahead of whatever
 * lists the parent passes down. The last test starts a real child to show that the folders it is
 * given lead to its library.
 */
#include "llm_server/llama_stand_ins.h"
#include "modules/llm_server/llama_programs.h"
#include "support/stand_in_needing_a_library.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

struct Install {
    TempHome home;
    // Declared after home, because it is initialised from it.
    fs::path root = home.root();
    // E and R as an installed program has them, S relative to nothing that exists.
    LlamaFolders folders{ root / "inst" / "app", root / "inst" / "res", root / "dev-bin" };

    // A one-byte file is enough, since these tests look only at which files exist. make_model_file
    // also creates the parent folders.
    void touch(const fs::path& file) { make_model_file(file, 1); }
};

} // namespace

TEST(LocateLlamaBinary, CompleteBundleBeatsAnEarlierCandidate)
{
    Install install;
    // The resource bin holds the first candidate. The executable folder still wins, because
    // libllama.so beside its program makes a complete bundle.
    install.touch(install.folders.resource_dir / "bin" / "llama-server-x86_64-unknown-linux-gnu");
    install.touch(install.folders.executable_dir / "llama-server-x86_64-unknown-linux-gnu");
    install.touch(install.folders.executable_dir / "libllama.so");

    auto found = locate_llama_binary(install.folders, "llama-server");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, install.folders.executable_dir / "llama-server-x86_64-unknown-linux-gnu");
    EXPECT_EQ(found->folder, install.folders.executable_dir);
    EXPECT_TRUE(found->complete_bundle);
}

TEST(LocateLlamaBinary, SecondPassTakesTheFirstProgramAndShowsEachCandidate)
{
    Install install;
    install.touch(install.folders.executable_dir / "llama-cli");
    std::vector<fs::path> checked;
    auto found = locate_llama_binary(
        install.folders, "llama-cli", [&](const fs::path& candidate) { checked.push_back(candidate); });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, install.folders.executable_dir / "llama-cli");
    EXPECT_FALSE(found->complete_bundle);
    const auto& r = install.folders.resource_dir;
    // The search order: two resource candidates with the target suffix, then the development
    // candidate, then the plain name in the executable folder, which is where this search finds
    // its program.
    EXPECT_EQ(checked,
        (std::vector<fs::path>{ r / "bin" / "llama-cli-x86_64-unknown-linux-gnu",
            r / ".." / ".." / "bin" / "llama-cli-x86_64-unknown-linux-gnu",
            install.folders.development_bin / "llama-cli-x86_64-unknown-linux-gnu",
            install.folders.executable_dir / "llama-cli" }));

    fs::remove(install.folders.executable_dir / "llama-cli");
    // With that one file gone, every candidate fails and nothing is returned.
    EXPECT_FALSE(locate_llama_binary(install.folders, "llama-cli"));
}

TEST(LlamaEnvironment, ExistingFoldersGoInFrontOfPathAndLibraryPath)
{
    Install install;
    const auto& f = install.folders;
    fs::create_directories(f.executable_dir);
    fs::create_directories(f.resource_dir / "bin");
    const auto program_folder = f.resource_dir / "bin";
    const std::string e = f.executable_dir.string();
    // The program folder is resource/bin, so rbin appears twice in each list: once as a resource
    // folder and once as the program's own folder.
    const std::string rbin = (f.resource_dir / "bin").string();

    struct Case {
        const char* name;
        Environment inherited;
        std::string path;
        std::string library_path;
    };
    // The executable and resource folders come first, then any inherited list, with
    // vulkan-fallback last in PATH. A PATH that is not UTF-8 is dropped, as if it were unset.
    const Case cases[] = {
        { "nothing inherited", {}, e + ":" + rbin + ":" + rbin + ":" + rbin + "/vulkan-fallback",
            e + ":" + rbin + ":" + rbin },
        { "inherited lists", { { "PATH", "/usr/bin" }, { "LD_LIBRARY_PATH", "/opt/lib" } },
            e + ":" + rbin + ":" + rbin + ":/usr/bin:" + rbin + "/vulkan-fallback",
            e + ":" + rbin + ":" + rbin + ":/opt/lib" },
        { "PATH not UTF-8", { { "PATH", "/usr/\xff" } },
            e + ":" + rbin + ":" + rbin + ":" + rbin + "/vulkan-fallback", e + ":" + rbin + ":" + rbin },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_llama_path(f, program_folder, c.inherited), c.path) << c.name;
        auto environment = llama_environment(f, program_folder, c.inherited);
        EXPECT_EQ(environment["PATH"], c.path) << c.name;
        EXPECT_EQ(environment["LD_LIBRARY_PATH"], c.library_path) << c.name;
    }
}

// The development folder is relative and the child starts inside it: the folders it is handed
// must still lead to the library kept beside it.
TEST(LlamaEnvironment, AProgramInTheRelativeDevelopmentFolderFindsTheLibraryBesideIt)
{
    Install install;
    StandInNeedingALibrary stand_in(install.root, "bin", "llama-cli-x86_64-unknown-linux-gnu");
    LlamaFolders folders = install.folders;
    // This folder is relative and the child starts in a different folder, so an entry handed down
    // unchanged would point somewhere else.
    folders.development_bin = "bin";

    auto found = locate_llama_binary(folders, "llama-cli");
    ASSERT_TRUE(found);
    auto child = spawn_child({ .program = found->program,
        .environment = llama_environment(folders, found->folder, { { "LD_LIBRARY_PATH", "/opt/lib" } }),
        .working_directory = found->folder });
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ((*child)->wait(), 0) << (*child)->stderr_text();
    // Exit code 0 and the expected output show that the child started and found its library.
    EXPECT_EQ((*child)->stdout_text(), stand_in.output_when_started());
}
