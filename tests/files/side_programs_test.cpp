/*
 * Tests how helper programs are found and launched. resource_bin_folders lists the bin folder
 * inside a resource folder and the one two levels up. find_side_program searches those folders in
 * order. The path and environment helpers build PATH and LD_LIBRARY_PATH for the speech engine.
 * Cases are tables checked in a loop, with the files each case needs created before it and removed
 * after.
 */
#include "modules/files/side_programs.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
    // The process id keeps concurrent runs from sharing a folder, and the destructor removes
    // everything made inside it.
    fs::path root = fs::temp_directory_path() / ("side-programs-" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(root); }
    ~TempFolder() { fs::remove_all(root); }
};

} // namespace

TEST(SidePrograms, TripleNameFirstThenPlainNameInTheSameFolder)
{
    TempFolder temp;
    auto resource = temp.root / "install" / "lib" / "app";
    auto first = resource / "bin";
    // The path keeps its .. parts as written, and paths compare element by element, so
    // resource_bin_folders must return this form unresolved.
    auto second = resource / ".." / ".." / "bin";
    fs::create_directories(first);
    fs::create_directories(second);
    auto folders = resource_bin_folders(resource);
    ASSERT_EQ(folders, (std::vector<fs::path>{ first, second }));

    struct Case {
        std::vector<fs::path> files;
        std::optional<fs::path> found;
    };
    // Within one folder the target-triple name wins over the plain name, and the first folder wins
    // even when only the second holds the triple name. A program of another name is never taken.
    const Case cases[] = {
        { {}, std::nullopt }, { { second / "whisper-cli" }, second / "whisper-cli" },
        { { second / "whisper-cli-x86_64-unknown-linux-gnu", first / "whisper-cli" }, first / "whisper-cli" },
        { { first / "whisper-cli", first / "whisper-cli-x86_64-unknown-linux-gnu" },
            first / "whisper-cli-x86_64-unknown-linux-gnu" },
        { { first / "whisper-cuda" }, std::nullopt }, // no stand-in for the other build
    };
    for (const auto& c : cases) {
        for (const auto& file : c.files)
            test_support::write_file(file, "");
        auto found = find_side_program(folders, "whisper-cli");
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(found->program, *c.found);
            // The reported folder is the one that holds the program that was found.
            EXPECT_EQ(found->folder, c.found->parent_path());
        }
        for (const auto& file : c.files)
            fs::remove(file);
    }
}

TEST(SidePrograms, VulkanFallbackGoesLastWithOneSeparator)
{
    struct Case {
        std::string before;
        std::string after;
    };
    // An empty list gets no leading separator and a trailing one is not doubled; the added entry
    // is the given folder plus /vulkan-fallback.
    const Case cases[] = {
        { "", "/opt/v/bin/vulkan-fallback" },
        { "/usr/bin", "/usr/bin:/opt/v/bin/vulkan-fallback" },
        { "/usr/bin:", "/usr/bin:/opt/v/bin/vulkan-fallback" },
    };
    for (const auto& c : cases) {
        std::string path_list = c.before;
        append_vulkan_fallback(path_list, "/opt/v/bin");
        EXPECT_EQ(path_list, c.after);
    }
    std::string path_list;
    // A folder whose name holds a raw 0xff byte still produces one entry, with that byte replaced
    // by the three bytes expected below.
    append_vulkan_fallback(path_list, fs::path("/opt/\xff"));
    EXPECT_EQ(path_list, "/opt/\xEF\xBF\xBD/vulkan-fallback");
}

TEST(SidePrograms, EngineEnvironmentPutsTheProgramFoldersInPathAndLibraryPath)
{
    struct Case {
        Environment inherited;
        std::string path;
        std::string library_path;
    };
    // Program folders follow any inherited PATH, and the vulkan fallback comes last. Library
    // folders come before any inherited LD_LIBRARY_PATH, and other variables such as HOME pass
    // through. An inherited PATH holding a raw 0xff byte is dropped rather than carried over.
    const Case cases[] = {
        { { { "PATH", "/usr/bin" }, { "LD_LIBRARY_PATH", "/opt/lib" }, { "HOME", "/h" } },
            "/usr/bin:/app/bin:/app:/app/bin/vulkan-fallback", "/app/bin:/app:/opt/lib" },
        { { { "HOME", "/h" } }, "/app/bin:/app:/app/bin/vulkan-fallback", "/app/bin:/app" },
        { { { "PATH", "/usr/\xff" } }, "/app/bin:/app:/app/bin/vulkan-fallback", "/app/bin:/app" },
    };
    for (const auto& c : cases) {
        auto path_list = speech_engine_path(c.inherited, "/app/bin", "/app");
        EXPECT_EQ(path_list, c.path);
        const fs::path library_folders[] = { "/app/bin", "/app" };
        auto environment = side_program_environment(c.inherited, path_list, library_folders);
        EXPECT_EQ(environment["PATH"], c.path);
        EXPECT_EQ(environment["LD_LIBRARY_PATH"], c.library_path);
        if (c.inherited.contains("HOME")) {
            EXPECT_EQ(environment["HOME"], "/h");
        }
    }
    // An unknown resource folder adds nothing, and no doubled separator; a relative folder
    // counts from the current one, not from the folder the engine starts in.
    const std::string bin = (fs::current_path() / "bin").string();
    EXPECT_EQ(speech_engine_path({}, "bin", ""), bin + ":" + bin + "/vulkan-fallback");
}
