/*
 * Times one dictation's bookkeeping and the loading of stats.json for a user with about three
 * years of history. One LongTimeUser, built on first use, points HOME at a temporary folder,
 * builds the statistics in memory, keeps their JSON text and writes it. Each benchmark first
 * restores that text, so both start from the same file whatever an earlier one left behind.
 */
#include "modules/files/atomic_file.h"
#include "modules/files/data_folders.h"
#include "modules/settings/app_stats.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// A long-time user: three years of daily dictation spread over 500 applications.
class LongTimeUser {
public:
    LongTimeUser()
    {
        std::string pattern = (fs::temp_directory_path() / "velmorin-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_home = pattern;
        ::setenv("HOME", m_home.c_str(), 1);

        AppStats stats;
        const std::uint64_t start = 1641038400; // 2022-01-01 12:00 UTC
        // 1096 days × 20 = 21,920 dictations a minute apart each day, cycling through 500
        // application names.
        for (std::uint64_t day = 0; day < 3 * 365 + 1; ++day) {
            for (int dictation = 0; dictation < 20; ++dictation) {
                auto app = "Application " + std::to_string((day * 20 + dictation) % 500) + ".exe";
                add_dictation(stats, 25, 9, 1, app, start + day * 86400 + dictation * 60);
            }
        }
        m_text = stats_json_text(stats);
        restore();
    }
    ~LongTimeUser()
    {
        std::error_code error;
        fs::remove_all(m_home, error);
    }

    void restore() const
    {
        if (!write_file_atomically(data_dir() / "stats.json", m_text))
            throw std::runtime_error("could not write stats.json");
    }
    std::size_t bytes() const { return m_text.size(); }

private:
    fs::path m_home;
    std::string m_text;
};

LongTimeUser& user()
{
    // Built on first use; its destructor removes the temporary home at exit.
    static LongTimeUser instance;
    return instance;
}

// One dictation's bookkeeping: read stats.json, count, rewrite it whole (flushed to disk).
void BM_UpdateStats(benchmark::State& state)
{
    user().restore();
    for (auto _ : state)
        update_stats(25, 9, 1, "Application 42.exe");
    // Reports the restored file's size beside the timing.
    state.counters["file_bytes"] = static_cast<double>(user().bytes());
}
BENCHMARK(BM_UpdateStats)->Unit(benchmark::kMillisecond);

// What get_stats costs on the same file.
void BM_LoadStats(benchmark::State& state)
{
    user().restore();
    for (auto _ : state)
        benchmark::DoNotOptimize(load_stats());
}
BENCHMARK(BM_LoadStats)->Unit(benchmark::kMillisecond);

} // namespace
