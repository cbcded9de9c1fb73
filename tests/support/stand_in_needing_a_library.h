#pragma once

// The stand-in `needs-library` installed as a side program whose folder is relative: it lies in
// `{root}/{folder}` with its library beside it, and the test runs in `root`, as a source
// checkout's `bin` is found from the working folder.

#include <filesystem>
#include <string>

namespace velmorin::test_support {

class StandInNeedingALibrary {
public:
    StandInNeedingALibrary(
        const std::filesystem::path& root, const std::filesystem::path& folder, const std::string& file_name)
        : m_folder(root / folder)
    {
        const std::filesystem::path fakes = VELMORIN_FAKES_DIR;
        std::filesystem::create_directories(m_folder);
        std::filesystem::copy_file(fakes / "needs-library", m_folder / file_name);
        std::filesystem::copy_file(
            fakes / "beside-library" / "libbeside_library.so", m_folder / "libbeside_library.so");
        std::filesystem::current_path(root);
    }
    ~StandInNeedingALibrary() { std::filesystem::current_path(m_previous); }
    StandInNeedingALibrary(const StandInNeedingALibrary&) = delete;
    StandInNeedingALibrary& operator=(const StandInNeedingALibrary&) = delete;

    // What it prints when it started with its library: the library's greeting, then the folder
    // it runs in.
    std::string output_when_started() const
    {
        return "library found\n" + std::filesystem::canonical(m_folder).string() + "\n";
    }

private:
    std::filesystem::path m_previous = std::filesystem::current_path();
    std::filesystem::path m_folder;
};

} // namespace velmorin::test_support
