#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin::test_support {

namespace {

std::optional<std::string> get_env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

void restore_env(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

TempHome::TempHome()
{
    std::string pattern = (fs::temp_directory_path() / "velmorin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    fs::create_directories(home());
    fs::create_directories(data_home());
    m_old_home = get_env("HOME");
    m_old_data_home = get_env("XDG_DATA_HOME");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

TempHome::~TempHome()
{
    restore_env("HOME", m_old_home);
    restore_env("XDG_DATA_HOME", m_old_data_home);
    std::error_code error;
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

} // namespace velmorin::test_support
