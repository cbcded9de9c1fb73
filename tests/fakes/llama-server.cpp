// Stand-in for llama-server: answers /health and /v1/chat/completions on the given port and
// checks the Bearer key from LLAMA_API_KEY, as the real one does.
//
// Scripted through the environment:
//   FAKE_LLAMA_SERVER_MODE    "" | die | slow | wrong-key | garbage | no-choices | status-500 | hang
//   FAKE_LLAMA_SERVER_LOADING health checks answered 503 before ready in "slow" mode (default 3)
//   FAKE_LLAMA_SERVER_ANSWER  the answer's content (default: "Polished by MODEL: TEXT")
//   FAKE_LLAMA_SERVER_RECORD  file that gets one JSON line per start, health check and chat request

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads a variable, or the fallback when it is unset; a variable set to the empty string stays
// empty rather than taking the fallback.
std::string env(const char* name, std::string fallback = {})
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// Handlers can run on several of httplib's worker threads at once, so appends are serialised to
// keep each JSON line whole.
std::mutex record_mutex;

// Opens the file in append mode for each entry, so every start, health check and chat request adds
// a line after what earlier starts wrote; with the variable unset nothing is written.
void record(const nlohmann::json& entry)
{
    auto file = env("FAKE_LLAMA_SERVER_RECORD");
    if (file.empty())
        return;
    std::lock_guard lock(record_mutex);
    std::ofstream(file, std::ios::app) << entry.dump() << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string model;
    std::string host = "127.0.0.1";
    int port = 8080;
    // Only option-value pairs are read: an option given last, with no value after it, is ignored,
    // and a repeated option keeps its last value.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-m")
            model = arguments[i + 1];
        else if (arguments[i] == "--host")
            host = arguments[i + 1];
        else if (arguments[i] == "--port")
            port = std::stoi(arguments[i + 1]);
    }
    const std::string mode = env("FAKE_LLAMA_SERVER_MODE");
    const char* key_variable = std::getenv("LLAMA_API_KEY");
    // Recorded before the "die" check, so a start that exits with code 3 still leaves its start
    // line.
    record({ { "event", "start" }, { "pid", ::getpid() }, { "arguments", arguments },
        { "key_from_environment", key_variable != nullptr }, { "path", env("PATH") },
        { "library_path", env("LD_LIBRARY_PATH") },
        { "working_directory", std::filesystem::current_path() } });
    if (mode == "die")
        return 3;

    // In "wrong-key" mode the client's correct key no longer matches; even with LLAMA_API_KEY
    // unset the key becomes non-empty, so the check below then applies to every request.
    std::string key = key_variable ? key_variable : "";
    if (mode == "wrong-key")
        key += "-not";
    const int loading_checks = std::stoi(env("FAKE_LLAMA_SERVER_LOADING", "3"));
    // Atomic because health checks may arrive on different handler threads.
    std::atomic<int> health_checks{ 0 };
    const std::string model_name = std::filesystem::path(model).filename().string();

    httplib::Server server;
    server.Get("/health", [&](const httplib::Request&, httplib::Response& response) {
        // seen counts from 0: with the default 3, checks 0, 1 and 2 get 503 and the fourth gets
        // 200.
        int seen = health_checks++;
        record({ { "event", "health" } });
        bool loading = mode == "slow" && seen < loading_checks;
        response.status = loading ? 503 : 200;
        response.set_content(
            loading ? R"({"status":"loading model"})" : R"({"status":"ok"})", "application/json");
    });
    server.Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        auto authorization = request.get_header_value("Authorization");
        record({ { "event", "chat" }, { "authorization", authorization }, { "body", request.body } });
        // The key check comes before every mode, so a request with a wrong key gets 401 even in
        // "hang" or "status-500" mode.
        if (!key.empty() && authorization != "Bearer " + key) {
            response.status = 401;
            response.set_content(R"({"error":{"code":401,"message":"Invalid API Key"}})", "application/json");
            return;
        }
        if (mode == "hang") {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (mode == "status-500") {
            response.status = 500;
            return;
        }
        if (mode == "garbage") {
            response.set_content("this is not json", "text/plain");
            return;
        }
        if (mode == "no-choices") {
            response.set_content(R"({"choices":[]})", "application/json");
            return;
        }
        // Takes the second message's content as the text to polish; at() throws when the body
        // lacks "messages" or a second entry, or when that entry has no "content".
        auto messages = nlohmann::json::parse(request.body).at("messages");
        auto text = messages.at(1).at("content").get<std::string>();
        // The default answer for model "/models/q4.gguf" and text "hi" is "Polished by q4.gguf:
        // hi".
        auto answer = env("FAKE_LLAMA_SERVER_ANSWER", "Polished by " + model_name + ": " + text);
        nlohmann::json reply{ { "choices",
            nlohmann::json::array({ { { "index", 0 },
                { "message", { { "role", "assistant" }, { "content", answer } } } } }) } };
        response.set_content(reply.dump(), "application/json");
    });
    // listen blocks while the server runs; when it cannot listen on host and port it returns false
    // and the program exits 1.
    return server.listen(host, port) ? 0 : 1;
}
