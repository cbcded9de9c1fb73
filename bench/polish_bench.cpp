// What the polish step adds around one chat request to a warm server that answers at once:
// the request build, the two health checks, the HTTP exchange and the clean-up, against the
// bare HTTP round trip of the same request. The stand-in llama-server plays the server.
#include "modules/files/side_programs.h"
#include "modules/llm/polish.h"
#include "modules/llm/polish_prompts.h"
#include "modules/llm_server/llm_server_manager.h"
#include "modules/llm_server/loopback_http.h"
#include "quiet_stdout.h"
#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmorin;
namespace fs = std::filesystem;

namespace {

// The dictated text for both benchmarks, so the bare request and the polish step send the same
// user message.
constexpr std::string_view TEXT = "so um I wanted to say that the meeting moves to Thursday at ten";
constexpr char const* MODEL = "phi-3-mini.gguf";

// One warm stand-in server for every benchmark of this program.
std::shared_ptr<LlmServerManager> warm_server()
{
    // Built once, on the first call, and shared by every benchmark; HOME is pointed at a fresh
    // temporary folder first, so the model file below sits under it.
    static std::shared_ptr<LlmServerManager> manager = [] {
        std::string home = (fs::temp_directory_path() / "velmorin-bench-XXXXXX").string();
        if (!::mkdtemp(home.data()))
            std::abort();
        ::setenv("HOME", home.c_str(), 1);
        // An empty file grown to 52,428,800 bytes (50 MiB) stands in for the model.
        auto model = fs::path(home) / ".velmorin" / "models" / MODEL;
        fs::create_directories(model.parent_path());
        std::ofstream(model).close();
        fs::resize_file(model, 52'428'800);

        LlmServerSettings settings;
        // Readiness is polled every 10 ms up to 1000 times, so start-up may take up to 10 s.
        settings.port = test_support::free_loopback_port();
        settings.readiness_interval = std::chrono::milliseconds(10);
        settings.readiness_attempts = 1000;
        auto fakes = side_program_folders().executable_dir / ".." / "tests" / "fakes";
        settings.folders = LlamaFolders{ fakes, fakes, fakes };
        auto server = LlmServerManager::create("vlk-bench", settings);
        // Without a running server neither benchmark can measure anything, so the program stops.
        if (!server->ensure_running(MODEL, false)) {
            std::cerr << "bench: the stand-in llama-server did not start from " << fakes << "\n";
            std::abort();
        }
        return server;
    }();
    return manager;
}

void bare_round_trip(benchmark::State& state)
{
    auto manager = warm_server();
    // The chat body is written out by hand with the same system prompt and text, so only the HTTP
    // exchange is timed here.
    nlohmann::ordered_json body{ { "max_tokens", 512 },
        { "messages",
            nlohmann::ordered_json::array(
                { { { "content", build_system_prompt("professional", "en") }, { "role", "system" } },
                    { { "content", TEXT }, { "role", "user" } } }) },
        { "model", "local" }, { "temperature", 0.2 } };
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(manager->port()) + "/v1/chat/completions";
    request.post_body = body.dump();
    request.headers = { "Authorization: Bearer vlk-bench", "Content-Type: application/json" };
    request.max_body = 10 * 1024 * 1024;
    for (auto _ : state) {
        auto reply = http_exchange(request);
        // A reply other than 200 marks the benchmark as failed rather than timing an error path.
        if (reply.status != 200)
            state.SkipWithError("the stand-in did not answer");
        benchmark::DoNotOptimize(reply.body);
    }
}
BENCHMARK(bare_round_trip)->Unit(benchmark::kMicrosecond);

void polish_through_warm_server(benchmark::State& state)
{
    auto manager = warm_server();
    // Kept for the whole loop, since polish_text prints progress on each call.
    QuietStdout quiet;
    for (auto _ : state) {
        auto polished = polish_text(manager, TEXT, false, MODEL, "professional", "en");
        benchmark::DoNotOptimize(polished);
    }
}
BENCHMARK(polish_through_warm_server)->Unit(benchmark::kMicrosecond);

} // namespace
