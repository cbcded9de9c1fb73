#pragma once

// What the tests of the inference server and the polish step share: a free loopback port,
// model files of the right size, scripted stand-ins, their records, and waiting on a condition.

#include "modules/llm_server/llama_programs.h"
#include "modules/llm_server/llm_model_files.h"
#include "modules/llm_server/llm_server_manager.h"
#include "support/loopback_port.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmorin::test_support {

// A sparse file of the given size, so a "model" costs no disk.
inline void make_model_file(const std::filesystem::path& path, std::uintmax_t bytes = MIN_LLM_MODEL_BYTES)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).close();
    std::filesystem::resize_file(path, bytes);
}

// The stand-ins are found as the plain names in the executable folder.
inline LlamaFolders stand_in_folders(const std::filesystem::path& empty_folder)
{
    return { VELMORIN_FAKES_DIR, empty_folder, empty_folder / "no-such-bin" };
}

// Short pauses, so failures come quickly. The stand-in never holds back an answer except a chat
// in "hang" mode, so the time-outs are only reached by a hung stand-in: they are far above
// what a loaded machine takes to answer, since a late answer would read as a failure.
inline LlmServerSettings fast_settings(const std::filesystem::path& empty_folder)
{
    LlmServerSettings settings;
    settings.port = free_loopback_port();
    settings.readiness_attempts = 1000;
    settings.readiness_interval = std::chrono::milliseconds(10);
    settings.health_timeout = std::chrono::milliseconds(10'000);
    settings.chat_timeout = std::chrono::milliseconds(10'000);
    settings.folders = stand_in_folders(empty_folder);
    return settings;
}

inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

inline std::vector<nlohmann::json> events_of(const std::filesystem::path& file, std::string_view event)
{
    std::vector<nlohmann::json> found;
    for (auto& line : read_json_lines(file)) {
        if (line.value("event", "") == event)
            found.push_back(std::move(line));
    }
    return found;
}

// The process is gone: no such pid any more (reaped, not a zombie).
inline bool process_gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A data folder with stand-in models and the stand-ins' records, per test.
class LlamaTestBed {
public:
    LlamaTestBed()
    {
        std::filesystem::create_directories(empty_folder());
        m_environment.set("FAKE_LLAMA_SERVER_RECORD", server_record().string());
        m_environment.set("FAKE_LLAMA_CLI_RECORD", cli_record().string());
        for (auto name : { "FAKE_LLAMA_SERVER_MODE", "FAKE_LLAMA_SERVER_ANSWER", "FAKE_LLAMA_SERVER_LOADING",
                 "FAKE_LLAMA_CLI_MODE", "FAKE_LLAMA_CLI_ANSWER", "FAKE_LLAMA_CLI_EXIT" })
            m_environment.set(name, std::nullopt);
    }

    std::filesystem::path empty_folder() const { return m_home.root() / "empty"; }
    std::filesystem::path server_record() const { return m_home.root() / "server-record.jsonl"; }
    std::filesystem::path cli_record() const { return m_home.root() / "cli-record.json"; }
    std::filesystem::path models() const { return m_home.home() / ".velmorin" / "models"; }
    void add_model(const std::string& name) { make_model_file(models() / name); }
    void set(const std::string& name, std::optional<std::string> value)
    {
        m_environment.set(name, std::move(value));
    }
    TempHome& home() { return m_home; }

private:
    TempHome m_home;
    ScopedEnvironment m_environment;
};

} // namespace velmorin::test_support
