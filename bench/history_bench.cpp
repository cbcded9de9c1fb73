/*
 * Measures reading the whole history table at 10,000 and 100,000 rows at three depths: the store
 * query alone, the dispatcher's get_history command, and a full HTTP round trip through the bridge
 * on its own loop thread. A fourth benchmark runs the sqlite3 shell over the same database as a
 * floor to compare against. Each benchmark first calls homes().use, which points HOME at a
 * temporary home seeded once per row count, so later benchmarks of the same size reuse it. Every
 * home is removed when the static SeededHomes is destroyed at exit.
 */
#include "lib/dispatcher.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "shell/bridge.h"
#include "shell/loop_thread.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so sqlite3 inherits this process's environment, including the HOME that
// use set.
extern char** environ;

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// One temporary HOME per table size, filled once and removed at exit.
class SeededHomes {
public:
    ~SeededHomes()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor that
        // runs at exit.
        std::error_code error;
        for (const auto& [rows, home] : m_homes)
            fs::remove_all(home, error);
    }

    void use(std::size_t rows)
    {
        auto found = m_homes.find(rows);
        // A size seen before only switches HOME back; its rows are already in place, so nothing is
        // seeded again.
        if (found != m_homes.end()) {
            ::setenv("HOME", found->second.c_str(), 1);
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "velmorin-bench-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern becomes the new directory's name.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        // Recorded before seeding, so a directory whose seed throws is still removed at exit.
        m_homes.emplace(rows, pattern);
        ::setenv("HOME", pattern.c_str(), 1);
        // HOME already points at the new directory when seed runs.
        seed(rows);
    }

private:
    // Dictations of a typical length, two per second, every other one polished.
    static void seed(std::size_t rows)
    {
        std::vector<HistoryEntry> entries(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            // i / 2 gives two rows per second: rows 0 and 1 share the first timestamp, rows 2 and
            // 3 the next, so ties fall to the id order the floor's ORDER BY also uses.
            entries[i].timestamp = 1700000000 + i / 2;
            entries[i].text = "Please send the quarterly report to the team by Friday afternoon, entry "
                + std::to_string(i);
            // Odd i only, so half the rows carry raw text and the AI-edited flag, e.g. 5,000 of
            // 10,000.
            if (i % 2) {
                entries[i].raw_text = "please send the quarterly report to the team by friday afternoon";
                entries[i].is_ai_edited = true;
            }
        }
        auto db = history_db();
        // Failing to open the store or to import both end the run with an exception.
        if (!db || !(*db)->import_entries(entries))
            throw std::runtime_error("could not seed the history");
    }

    std::map<std::size_t, fs::path> m_homes;
};

SeededHomes& homes()
{
    // Built on first use and destroyed at program exit, after every benchmark has finished.
    static SeededHomes instance;
    return instance;
}

void BM_QueryHistory(benchmark::State& state)
{
    homes().use(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto rows = query_history(std::nullopt);
        if (!rows) {
            // A skipped benchmark must not keep iterating, hence the break.
            state.SkipWithError(rows.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
    // Items are rows, so the reported rate reads as rows per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GetHistoryCommand(benchmark::State& state)
{
    homes().use(static_cast<std::size_t>(state.range(0)));
    NullEventSink events;
    AppHandle app{ events, nullptr, nullptr };
    Dispatcher dispatcher(app);
    for (auto _ : state) {
        std::optional<CommandReply> kept;
        // The check below expects the callback to have run by the time invoke_handler returns.
        dispatcher.invoke_handler(CommandCall{ "get_history", Json::object(), false, "main",
            [&](CommandReply reply) { kept = std::move(reply); } });
        if (!kept || !kept->text)
            throw std::runtime_error("get_history gave no text");
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The program as the page meets it: the real bridge on its own main loop, the dispatcher
// behind it, and a client that keeps its connection open the way the browser does.
class BridgedProgram {
public:
    BridgedProgram()
        : m_app{ m_events, nullptr, nullptr }
    {
        BridgeHandlers handlers;
        handlers.program_command
            = [this](CommandCall call) { return m_dispatcher.invoke_handler(std::move(call)); };
        m_bridge = m_loop
                       .run([&] {
                           static const EmbeddedAssetTable no_assets{};
                           return Bridge::start(no_assets, ui_access_rules(), std::move(handlers), { "main" });
                       })
                       .value();
        // The window's secret goes out as a bearer token on every request.
        m_key = m_bridge->window_secret("main");
        m_curl = curl_easy_init();
        // curl_slist_append returns the list's head; starting from a null head creates the list.
        m_headers = curl_slist_append(m_headers, ("Authorization: Bearer " + m_key).c_str());
        m_headers = curl_slist_append(m_headers, "Content-Type: application/json");
        m_url = m_bridge->origin() + "/ipc/get_history";
    }

    ~BridgedProgram()
    {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_curl);
        m_loop.run([&] { m_bridge.reset(); });
    }

    // The reply's body, read whole.
    std::string get_history()
    {
        std::string body;
        // The same easy handle is used for every call, so curl can keep reusing its connection as
        // a browser would.
        curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        // Setting POSTFIELDS makes each request a POST with an empty JSON object as body.
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, "{}");
        // Read in blocks as large as the floor's reads from its pipe.
        curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, 65536L);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &body);
        long status = 0;
        // A transport failure or any status other than 200 throws, ending the benchmark.
        if (curl_easy_perform(m_curl) != CURLE_OK
            || curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            throw std::runtime_error("get_history over the bridge failed");
        return body;
    }

private:
    static std::size_t append(char* data, std::size_t size, std::size_t count, void* body)
    {
        static_cast<std::string*>(body)->append(data, size * count);
        // Returning fewer bytes than were passed in would make curl abort the transfer.
        return size * count;
    }

    NullEventSink m_events;
    AppHandle m_app;
    Dispatcher m_dispatcher{ m_app };
    test_support::LoopThread m_loop;
    std::unique_ptr<Bridge> m_bridge;
    std::string m_key;
    std::string m_url;
    CURL* m_curl = nullptr;
    curl_slist* m_headers = nullptr;
};

void BM_GetHistoryOverBridge(benchmark::State& state)
{
    homes().use(static_cast<std::size_t>(state.range(0)));
    BridgedProgram program;
    for (auto _ : state)
        benchmark::DoNotOptimize(program.get_history());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: the sqlite3 shell reading the same rows in the same order and writing them as
// JSON, its output read whole through a pipe.
std::string sqlite3_json(const fs::path& database)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::string path = database.string();
    const char* query = "SELECT id, timestamp, text, raw_text, is_ai_edited, is_undone FROM history "
                        "ORDER BY timestamp DESC, id DESC";
    char* argv[] = { const_cast<char*>("sqlite3"), const_cast<char*>("-json"), path.data(),
        const_cast<char*>(query), nullptr };
    pid_t child = 0;
    int spawned = posix_spawnp(&child, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        throw std::runtime_error("could not start sqlite3 (install the sqlite3 package)");
    }
    std::string output;
    char buffer[65536];
    // read returns 0 only once every write end is closed, which is why the parent closed its own
    // write end before reading.
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal or a nonzero exit both throw.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("sqlite3 failed");
    return output;
}

double children_cpu_ms()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // For example, 1 s and 250,000 µs gives 1,250 ms.
    auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU: the reading thread here; sqlite3_cpu_ms: the sqlite3 process's own, per run.
void BM_Sqlite3JsonFloor(benchmark::State& state)
{
    homes().use(static_cast<std::size_t>(state.range(0)));
    auto database = data_dir() / "history.db";
    // RUSAGE_CHILDREN counts only children already waited for, so the change across the loop is
    // the CPU of these sqlite3 runs.
    double before = children_cpu_ms();
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlite3_json(database));
    state.counters["sqlite3_cpu_ms"] = (children_cpu_ms() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// Registered first, the floor runs first and seeds both homes; the benchmarks after it reuse them.
BENCHMARK(BM_Sqlite3JsonFloor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
// CPU: the whole process, bridge thread and client together.
BENCHMARK(BM_GetHistoryOverBridge)
    ->Arg(10'000)
    ->Arg(100'000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryHistory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetHistoryCommand)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
