/*
 * Makes a uniquely named temporary folder with home and XDG data subfolders, points HOME and
 * XDG_DATA_HOME at them through a ScopedEnvironment and deletes the folder on destruction; the
 * free functions write, read and list files for tests.
 */
#include "support/temp_home.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin::test_support {

namespace {

} // namespace

TempHome::TempHome()
{
    std::string pattern = (fs::temp_directory_path() / "velmorin-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string then holds the real folder name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    fs::create_directories(home());
    fs::create_directories(data_home());
    m_environment.set("HOME", home().string());
    m_environment.set("XDG_DATA_HOME", data_home().string());
}

TempHome::~TempHome()
{
    std::error_code error;
    // The error_code form keeps a failed removal from throwing out of the destructor; the
    // environment member is restored after this body runs.
    fs::remove_all(m_root, error);
}

void write_file(const fs::path& path, std::string_view text)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace velmorin::test_support
