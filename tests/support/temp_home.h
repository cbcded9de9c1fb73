#pragma once

#include "support/scoped_environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmorin::test_support {

// Points HOME and XDG_DATA_HOME at a fresh temporary folder for the life of the object,
// so the data folder and the roaming folder of a test never touch the real ones.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path data_home() const { return m_root / "xdg-data"; }

private:
    std::filesystem::path m_root;
    ScopedEnvironment m_environment;
};

// Writes `text` to `path` (creating parent folders), byte for byte.
void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);
// The names of the entries directly in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

} // namespace velmorin::test_support
