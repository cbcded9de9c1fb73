#pragma once

// The shared body of the speech-engine stand-ins. They take the engine's command line, check
// the model and the WAV file as the real engine does, and print a transcript on standard
// output. A test steers one through a JSON file named after the program plus ".script.json"
// (next to the program, or next to the link the test made to it):
//   "stdout":    the transcript output           (default: a short line)
//   "stderr":    extra text on standard error
//   "exit_code": exit code after the output      (default 0)
//   "hang":      true: never finish (after writing "stderr")
//   "signal":    end by this signal (after writing "stderr")
//   "record":    a file to write {"arguments", "cwd", "path", "library_path", "build", "pid"} to

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace fake_whisper {

inline std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string option(const std::vector<std::string>& arguments, const std::string& name)
{
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == name)
            return arguments[i + 1];
    }
    return {};
}

inline int run(int argc, char** argv, const char* build)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    nlohmann::json script = nlohmann::json::object();
    std::filesystem::path script_file = std::string(argv[0]) + ".script.json";
    if (std::filesystem::exists(script_file))
        script = nlohmann::json::parse(read_all(script_file));

    if (script.contains("record")) {
        auto text
            = [](const char* name) { return std::getenv(name) ? std::string(std::getenv(name)) : "<unset>"; };
        nlohmann::json record = { { "arguments", arguments },
            { "cwd", std::filesystem::current_path().string() }, { "path", text("PATH") },
            { "library_path", text("LD_LIBRARY_PATH") }, { "build", build }, { "pid", ::getpid() } };
        // Written whole, then renamed, so a reader never sees half a record.
        std::string file = script["record"].get<std::string>();
        std::ofstream(file + ".part") << record.dump();
        std::filesystem::rename(file + ".part", file);
    }

    std::string model = option(arguments, "-m");
    std::string wav = option(arguments, "-f");
    if (model.empty() || !std::filesystem::is_regular_file(model)) {
        std::fprintf(
            stderr, "whisper_init_from_file_with_params_no_state: loading model from '%s'\n", model.c_str());
        std::fprintf(
            stderr, "whisper_init_from_file_with_params_no_state: failed to open '%s'\n", model.c_str());
        std::fprintf(stderr, "error: failed to initialize whisper context\n");
        return 2;
    }
    std::string audio = read_all(wav);
    if (audio.size() < 44 || audio.compare(0, 4, "RIFF") != 0 || audio.compare(8, 4, "WAVE") != 0) {
        std::fprintf(stderr, "error: failed to read audio file '%s'\n", wav.c_str());
        return 2;
    }

    std::fputs(script.value("stderr", "").c_str(), stderr);
    std::fflush(stderr);
    if (script.contains("signal")) {
        int number = script["signal"];
        std::signal(number, SIG_DFL);
        std::raise(number);
    }
    if (script.value("hang", false)) {
        for (;;)
            ::pause();
    }
    std::fputs(script.value("stdout", "\n The stand-in heard you.\n").c_str(), stdout);
    return script.value("exit_code", 0);
}

} // namespace fake_whisper
