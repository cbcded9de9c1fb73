// Stands in for a desktop opener (xdg-open, a settings program): appends one JSON line with its
// program name and arguments to the file named by VELMORIN_OPEN_LOG, then ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

int main(int argc, char** argv)
{
    const char* log = std::getenv("VELMORIN_OPEN_LOG");
    if (!log)
        return 2;
    nlohmann::json line = nlohmann::json::array();
    line.push_back(std::filesystem::path(argv[0]).filename().string());
    for (int i = 1; i < argc; ++i)
        line.push_back(argv[i]);
    // Written to a side file and renamed, so a reader never sees half a line.
    std::string temporary = std::string(log) + ".part";
    std::ofstream(temporary) << line.dump() << '\n';
    std::filesystem::rename(temporary, log);
    return 0;
}
