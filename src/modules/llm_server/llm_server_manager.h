#pragma once

// The resident inference server: one llama-server child on 127.0.0.1 holding one model.

#include "common/result.h"
#include "modules/llm_server/llama_programs.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmorin {

class Child;

// The program uses the defaults; tests shrink them so many servers can run side by side.
struct LlmServerSettings {
    std::uint16_t port = 28139;
    // Readiness: this many health checks, one after each pause.
    int readiness_attempts = 200;
    std::chrono::milliseconds readiness_interval{ 100 };
    std::chrono::milliseconds health_timeout{ 600 };
    // A chat request that takes longer counts as a transport failure.
    std::chrono::milliseconds chat_timeout{ 120'000 };
    // Where llama-server is looked for.
    LlamaFolders folders = LlamaFolders::of_this_process();
};

// Tests give each program a port of its own through this variable: programs started side by side
// would otherwise share the default one, and one's health checks could reach another's server.
inline constexpr char const* LLM_SERVER_PORT_VARIABLE = "VELMORIN_LLM_SERVER_PORT";

// A port as the variable holds it: decimal digits only, 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The program's settings: the defaults, with the port from `port_variable` (the variable's value,
// null when unset) when it is valid; an invalid one is ignored with one line on `warnings`.
LlmServerSettings program_llm_server_settings(const char* port_variable, std::ostream& warnings);

// Shared by the shell, the setup hook, warm-up threads and the transcription thread.
// Lock order: m_start_lock first; m_child and m_loaded_model are never held together.
// A stop never takes m_start_lock: it ends a start in progress instead of waiting for it.
class LlmServerManager : public std::enable_shared_from_this<LlmServerManager> {
public:
    static std::shared_ptr<LlmServerManager> create(std::string api_key, LlmServerSettings settings = {});
    // Stops a server that still runs.
    ~LlmServerManager();

    LlmServerManager(const LlmServerManager&) = delete;
    LlmServerManager& operator=(const LlmServerManager&) = delete;

    // Makes the server hold `model` (a file name in the model folders): reuses a healthy server
    // with that model, else (re)starts it and waits for readiness. Blocks the caller.
    [[nodiscard]] Result<void> ensure_running(const std::string& model, bool use_gpu);
    // True when our own server process is alive and answers GET /health with 200.
    bool is_healthy();
    // Ends the server process (if any), waits for it, forgets the loaded model.
    void kill_child();
    // Ends the server at once, also one still starting: that start gives up and returns an
    // error, and so does a start still waiting to begin. Never waits for a start, so quit and the
    // factory reset may call it on the main thread; the update hand-over calls it on its own.
    void stop_server();
    // Starts ensure_running on a detached thread unless a warm-up already runs; returns at once.
    void warm_up_in_background(std::string model, bool use_gpu);

    // POST /v1/chat/completions with the Bearer key; the answer's content, trimmed.
    [[nodiscard]] Result<std::string> complete(std::string_view system_prompt, std::string_view user_text);

    std::uint16_t port() const { return m_settings.port; }
    const LlmServerSettings& settings() const { return m_settings; }
    std::optional<std::string> loaded_model() const;
    // The server's process id while one is held (alive or not yet reaped).
    std::optional<pid_t> server_pid() const;
    bool warming() const { return m_warming.load(); }

private:
    LlmServerManager(std::string api_key, LlmServerSettings settings);

    bool child_alive();
    bool reuse_if_resident(const std::string& model);
    // Each takes the stop count its ensure_running saw first, to notice a stop since then.
    bool stopped_since(std::uint64_t stops_seen) const { return m_stops.load() != stops_seen; }
    Result<void> start_server(const std::string& model, bool use_gpu, std::uint64_t stops_seen);
    bool wait_until_ready(std::uint64_t stops_seen);

    std::string m_api_key;
    LlmServerSettings m_settings;

    mutable std::mutex m_child_mutex;
    std::unique_ptr<Child> m_child;
    mutable std::mutex m_loaded_model_mutex;
    std::optional<std::string> m_loaded_model;
    std::mutex m_start_lock;
    // Counts stop_server calls; a start that sees it change stops itself.
    std::atomic<std::uint64_t> m_stops{ 0 };
    std::atomic<bool> m_warming{ false };
};

// llama-server's -t: the physical cores, at least 2 and at most 6.
int server_thread_count(unsigned physical_cores);

} // namespace velmorin
