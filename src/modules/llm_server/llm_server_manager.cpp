#include "modules/llm_server/llm_server_manager.h"

#include "modules/files/data_folders.h"
#include "modules/llm_server/llm_model_files.h"
#include "modules/llm_server/loopback_http.h"
#include "platform/child_process.h"
#include "platform/cpu_cores.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <glib.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

constexpr std::size_t MAX_CHAT_REPLY_BYTES = 10 * 1024 * 1024;
constexpr char const* LOOPBACK = "127.0.0.1";
constexpr char const* STOPPED_WHILE_STARTING = "llama-server was stopped while starting";

long long whole_milliseconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

std::string trim_spaces(std::string text)
{
    constexpr std::string_view SPACES = " \t\n\r\f\v";
    auto first = text.find_first_not_of(SPACES);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(SPACES);
    return text.substr(first, last - first + 1);
}

std::string valid_utf8(const std::string& bytes)
{
    g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid;
}

// The server's output goes to logs/llama-server.log, emptied at each start; when that file
// cannot be made the output is dropped and the start goes on.
fs::path server_log_file()
{
    auto file = logs_dir() / "llama-server.log";
    // Made here, so that it is the user's alone before the server writes to it.
    int fd = open_private_file(file, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return "/dev/null";
    ::close(fd);
    return file;
}

} // namespace

std::optional<std::uint16_t> parse_port(std::string_view text)
{
    // from_chars alone takes a leading minus sign.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

LlmServerSettings program_llm_server_settings(const char* port_variable, std::ostream& warnings)
{
    LlmServerSettings settings;
    if (!port_variable)
        return settings;
    if (auto port = parse_port(port_variable))
        settings.port = *port;
    else
        warnings << "velmorin: ignoring " << LLM_SERVER_PORT_VARIABLE << "=\"" << port_variable
                 << "\": not a port from 1 to 65535; the language-model server uses port " << settings.port
                 << std::endl;
    return settings;
}

int server_thread_count(unsigned physical_cores)
{
    if (physical_cores < 3)
        return 2;
    return static_cast<int>(std::min(physical_cores, 6U));
}

std::shared_ptr<LlmServerManager> LlmServerManager::create(std::string api_key, LlmServerSettings settings)
{
    return std::shared_ptr<LlmServerManager>(new LlmServerManager(std::move(api_key), std::move(settings)));
}

LlmServerManager::LlmServerManager(std::string api_key, LlmServerSettings settings)
    : m_api_key(std::move(api_key))
    , m_settings(std::move(settings))
{
}

LlmServerManager::~LlmServerManager()
{
    kill_child();
}

std::optional<std::string> LlmServerManager::loaded_model() const
{
    std::lock_guard lock(m_loaded_model_mutex);
    return m_loaded_model;
}

std::optional<pid_t> LlmServerManager::server_pid() const
{
    std::lock_guard lock(m_child_mutex);
    if (!m_child)
        return std::nullopt;
    return m_child->pid();
}

bool LlmServerManager::child_alive()
{
    std::lock_guard lock(m_child_mutex);
    return m_child && !m_child->try_wait().has_value();
}

bool LlmServerManager::is_healthy()
{
    // Whatever else answers on the port is not our server and must never get a request.
    if (!child_alive())
        return false;
    HttpRequest request;
    request.url = "http://" + std::string(LOOPBACK) + ":" + std::to_string(m_settings.port) + "/health";
    request.total_timeout = m_settings.health_timeout;
    request.connect_timeout = m_settings.health_timeout;
    auto reply = http_exchange(request);
    return reply.outcome == HttpReply::Outcome::Answered && reply.status == 200;
}

bool LlmServerManager::reuse_if_resident(const std::string& model)
{
    // A copy, so the health check below holds no lock: m_child is never taken under m_loaded_model.
    auto loaded = loaded_model();
    return loaded && *loaded == model && is_healthy();
}

void LlmServerManager::kill_child()
{
    {
        std::lock_guard lock(m_child_mutex);
        if (auto child = std::move(m_child)) {
            child->kill();
            child->wait();
        }
    }
    std::lock_guard lock(m_loaded_model_mutex);
    m_loaded_model.reset();
}

void LlmServerManager::stop_server()
{
    // Counted before the kill: a start that stores its process or its model after this sees
    // the stop and gives up; whatever it stored before is ended and cleared here. Waiting for
    // the start instead would hold the quitting main thread for the whole readiness wait.
    ++m_stops;
    kill_child();
}

Result<void> LlmServerManager::ensure_running(const std::string& model, bool use_gpu)
{
    const auto stops_seen = m_stops.load();
    if (reuse_if_resident(model))
        return {};
    std::lock_guard start(m_start_lock);
    // The program may be quitting or resetting while this caller waited for another start.
    if (stopped_since(stops_seen))
        return Error{ STOPPED_WHILE_STARTING };
    // Another caller may have started this model while we waited.
    if (reuse_if_resident(model))
        return {};
    // Stop first, so every failure below leaves no server running.
    kill_child();
    return start_server(model, use_gpu, stops_seen);
}

Result<void> LlmServerManager::start_server(const std::string& model, bool use_gpu, std::uint64_t stops_seen)
{
    auto model_path = find_llm_model_path(model);
    if (!model_path)
        return Error{ "Model file not found: " + model };

    auto found = locate_llama_binary(m_settings.folders, "llama-server");
    if (!found) {
        return Error{ "llama-server not found. Checked exe dir " + m_settings.folders.executable_dir.string()
            + " and resource paths. Ensure llama-server is in the same folder as velmorin" };
    }
    if (found->complete_bundle)
        std::cout << "[LlmServer] ✅ Found complete llama-server bundle (exe + dll) at "
                  << found->program.string() << std::endl;
    else
        std::cout << "[LlmServer] ⚠️ Found llama-server at " << found->program.string()
                  << " (dlls resolved via PATH)" << std::endl;

    std::cout << "[LlmServer] Starting resident llama-server with model '" << model << "'..." << std::endl;

    // Whatever already listens there would answer our health checks and receive the key.
    if (!loopback_port_free(m_settings.port))
        return Error{ "Failed to spawn llama-server: port " + std::to_string(m_settings.port)
            + " on 127.0.0.1 is in use by another program" };

    ChildSpec launch;
    launch.program = found->program;
    launch.working_directory = found->folder;
    launch.environment = llama_environment(m_settings.folders, found->folder, inherited_environment());
    // Through the environment, not --api-key: other local users can read command lines.
    launch.environment["LLAMA_API_KEY"] = m_api_key;
    launch.arguments
        = { "-m", model_path->string(), "--host", LOOPBACK, "--port", std::to_string(m_settings.port), "-c",
              "2048", "-t", std::to_string(server_thread_count(physical_core_count())), "--no-warmup" };
    if (use_gpu) {
        launch.arguments.push_back("-ngl");
        launch.arguments.push_back("99");
    }
    launch.output_file = server_log_file();
    launch.output_file_mode = OutputFileMode::Truncate;

    auto child = spawn_child(std::move(launch));
    if (!child)
        return Error{ "Failed to spawn llama-server: " + child.error().message };
    {
        std::lock_guard lock(m_child_mutex);
        // A stop that came after the kill above has not seen this process: it ends here, with
        // its handle.
        if (stopped_since(stops_seen))
            return Error{ STOPPED_WHILE_STARTING };
        m_child = std::move(*child);
    }

    if (!wait_until_ready(stops_seen)) {
        kill_child();
        return Error{ stopped_since(stops_seen) ? STOPPED_WHILE_STARTING
                                                : "llama-server failed to become ready within timeout" };
    }
    {
        std::lock_guard lock(m_loaded_model_mutex);
        // The stop's own kill_child has ended the process, or will: it clears the model after this.
        if (stopped_since(stops_seen))
            return Error{ STOPPED_WHILE_STARTING };
        m_loaded_model = model;
    }
    std::cout << "[LlmServer] llama-server ready and model resident on 127.0.0.1:" << m_settings.port
              << std::endl;
    return {};
}

bool LlmServerManager::wait_until_ready(std::uint64_t stops_seen)
{
    for (int attempt = 0; attempt < m_settings.readiness_attempts; ++attempt) {
        std::this_thread::sleep_for(m_settings.readiness_interval);
        // A server that was stopped or has exited will not become ready; no point polling on.
        if (stopped_since(stops_seen) || !child_alive())
            return false;
        if (is_healthy())
            return true;
    }
    return false;
}

void LlmServerManager::warm_up_in_background(std::string model, bool use_gpu)
{
    if (m_warming.exchange(true))
        return;
    auto self = shared_from_this();
    auto warm_up = [self, model, use_gpu] {
        auto started = std::chrono::steady_clock::now();
        auto result = self->ensure_running(model, use_gpu);
        if (result)
            std::cout << "[LlmServer] Background warm-up of '" << model << "' finished in "
                      << whole_milliseconds(started) << "ms" << std::endl;
        else
            std::cout << "[LlmServer] Background warm-up of '" << model
                      << "' failed: " << result.error().message << std::endl;
        self->m_warming.store(false);
    };
    try {
        std::thread(std::move(warm_up)).detach();
    } catch (const std::system_error& error) {
        std::cout << "[LlmServer] Background warm-up of '" << model << "' failed: " << error.what()
                  << std::endl;
        m_warming.store(false);
    }
}

Result<std::string> LlmServerManager::complete(std::string_view system_prompt, std::string_view user_text)
{
    nlohmann::ordered_json body{
        { "max_tokens", 512 },
        { "messages",
            nlohmann::ordered_json::array({
                { { "content", system_prompt }, { "role", "system" } },
                { { "content", user_text }, { "role", "user" } },
            }) },
        { "model", "local" },
        { "temperature", 0.2 },
    };
    auto started = std::chrono::steady_clock::now();
    if (!child_alive())
        return Error{ "HTTP request to llama-server failed: the server process is not running" };

    HttpRequest request;
    request.url
        = "http://" + std::string(LOOPBACK) + ":" + std::to_string(m_settings.port) + "/v1/chat/completions";
    request.post_body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    request.headers = { "Authorization: Bearer " + m_api_key, "Content-Type: application/json" };
    request.total_timeout = m_settings.chat_timeout;
    request.max_body = MAX_CHAT_REPLY_BYTES;
    auto reply = http_exchange(request);

    if (reply.outcome == HttpReply::Outcome::TransportFailed)
        return Error{ "HTTP request to llama-server failed: " + reply.error };
    if (reply.status >= 400)
        return Error{ "HTTP request to llama-server failed: HTTP status " + std::to_string(reply.status) };
    if (reply.outcome == HttpReply::Outcome::BodyFailed)
        return Error{ "Failed to read HTTP response string: " + reply.error };

    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(valid_utf8(reply.body));
    } catch (const nlohmann::json::exception& error) {
        return Error{ std::string("Failed to parse JSON response: ") + error.what() };
    }
    auto member = [](const nlohmann::json* value, const char* key) -> const nlohmann::json* {
        if (!value || !value->is_object() || !value->contains(key))
            return nullptr;
        return &(*value)[key];
    };
    const auto* choices = member(&answer, "choices");
    const nlohmann::json* first
        = choices && choices->is_array() && !choices->empty() ? &(*choices)[0] : nullptr;
    const auto* content = member(member(first, "message"), "content");
    if (!content || !content->is_string())
        return Error{ "Missing content in choices array" };

    std::cout << "[LlmServer] Warm resident inference completed in " << whole_milliseconds(started) << "ms"
              << std::endl;
    return trim_spaces(content->get<std::string>());
}

} // namespace velmorin
