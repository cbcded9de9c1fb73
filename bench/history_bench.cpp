#include "lib/dispatcher.h"
#include "modules/db/history_store.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <unistd.h>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// One temporary HOME per table size, filled once and removed at exit.
class SeededHomes {
public:
    ~SeededHomes()
    {
        std::error_code error;
        for (const auto& [rows, home] : m_homes)
            fs::remove_all(home, error);
    }

    void use(std::size_t rows)
    {
        auto found = m_homes.find(rows);
        if (found != m_homes.end()) {
            ::setenv("HOME", found->second.c_str(), 1);
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "velmorin-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_homes.emplace(rows, pattern);
        ::setenv("HOME", pattern.c_str(), 1);
        seed(rows);
    }

private:
    // Dictations of a typical length, two per second, every other one polished.
    static void seed(std::size_t rows)
    {
        std::vector<HistoryEntry> entries(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            entries[i].timestamp = 1700000000 + i / 2;
            entries[i].text = "Please send the quarterly report to the team by Friday afternoon, entry "
                + std::to_string(i);
            if (i % 2) {
                entries[i].raw_text = "please send the quarterly report to the team by friday afternoon";
                entries[i].is_ai_edited = true;
            }
        }
        auto db = history_db();
        if (!db || !(*db)->import_entries(entries))
            throw std::runtime_error("could not seed the history");
    }

    std::map<std::size_t, fs::path> m_homes;
};

SeededHomes& homes()
{
    static SeededHomes instance;
    return instance;
}

void BM_QueryHistory(benchmark::State& state)
{
    homes().use(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(query_history(std::nullopt));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GetHistoryCommand(benchmark::State& state)
{
    homes().use(static_cast<std::size_t>(state.range(0)));
    NullEventSink events;
    AppHandle app{ events, nullptr, nullptr };
    Dispatcher dispatcher(app);
    for (auto _ : state) {
        std::string body;
        dispatcher.invoke_handler(CommandCall{ "get_history", Json::object(), false, "main",
            [&](CommandReply reply) { body = reply.value.dump(); } });
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_QueryHistory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetHistoryCommand)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
