// Stand-in for llama-cli: reads the prompt from -f FILE, echoes it, prints the answer and the
// performance lines the real one prints, and exits.
//
// Scripted through the environment:
//   FAKE_LLAMA_CLI_MODE    "" | hang | flood (4 MiB on both streams before the answer)
//                          | unended (no end marker after the answer, as when the output's tail is lost)
//   FAKE_LLAMA_CLI_EXIT    exit code (default 0)
//   FAKE_LLAMA_CLI_ANSWER  the answer (default: "Offline polish by MODEL.")
//   FAKE_LLAMA_CLI_RECORD  file that gets one JSON object: arguments, prompt, prompt file mode

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

std::string env(const char* name, std::string fallback = {})
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string model;
    std::string prompt_file;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-m")
            model = arguments[i + 1];
        else if (arguments[i] == "-f")
            prompt_file = arguments[i + 1];
    }
    std::stringstream prompt;
    prompt << std::ifstream(prompt_file).rdbuf();
    struct stat info { };
    int prompt_mode = ::stat(prompt_file.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;

    auto record_file = env("FAKE_LLAMA_CLI_RECORD");
    if (!record_file.empty()) {
        nlohmann::json entry{ { "arguments", arguments }, { "prompt", prompt.str() },
            { "prompt_mode", prompt_mode }, { "path", env("PATH") } };
        std::ofstream(record_file) << entry.dump() << "\n";
    }

    const auto mode = env("FAKE_LLAMA_CLI_MODE");
    if (mode == "hang") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (mode == "flood") {
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 64; ++i) {
            std::cerr << block;
            std::cout << block;
        }
        std::cout << "\n";
    }
    std::cerr << "llama_model_loader: loaded meta data\n";
    std::cout << prompt.str();
    std::cout << env("FAKE_LLAMA_CLI_ANSWER",
        "Offline polish by " + std::filesystem::path(model).filename().string() + ".");
    if (mode != "unended")
        std::cout << " [end of text]";
    std::cout << "\n\nllama_perf_sampler_print:    sampling time =       1.00 ms\n"
              << "llama_perf_context_print:        load time =     100.00 ms\n";
    std::cout.flush();
    return std::stoi(env("FAKE_LLAMA_CLI_EXIT", "0"));
}
