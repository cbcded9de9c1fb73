#pragma once

#include "support/spawn_process.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace velmorin::test_support {

// The real program without a display, on the sound server at `address`, its console in files
// of the home's folder. `launcher` goes before the program on the command line (prlimit ...).
class HeadlessProgram {
public:
    HeadlessProgram(const TempHome& home, const std::string& address, std::vector<std::string> launcher = {})
        : m_output(home.root() / "stdout.txt")
        , m_errors(home.root() / "stderr.txt")
    {
        static const std::filesystem::path program
            = std::filesystem::path(VELMORIN_FAKES_DIR) / ".." / ".." / "src" / "velmorin";
        std::vector<std::string> variables
            = { "HOME=" + home.home().string(), "XDG_DATA_HOME=" + home.data_home().string(),
                  "XDG_RUNTIME_DIR=" + home.root().string(), "PULSE_SERVER=" + address };
        for (auto& variable : inherited({ "PATH" }))
            variables.push_back(variable);
        launcher.push_back(program.string());
        m_pid = spawn_process(launcher, variables, m_output, m_errors);
    }
    ~HeadlessProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    // A launcher that execs the program keeps its process id.
    pid_t pid() const { return m_pid; }

    // The main window's address, "http://127.0.0.1:PORT/#label=main&key=SECRET", once printed.
    std::string main_url() const
    {
        std::string url;
        wait_until([&] {
            std::string text = read_file(m_output);
            auto at = text.find("[Shell] main: ");
            if (at == std::string::npos)
                return false;
            auto end = text.find('\n', at);
            if (end == std::string::npos)
                return false;
            url = text.substr(at + 14, end - at - 14);
            return true;
        });
        return url;
    }

    std::string errors() const { return read_file(m_errors); }

private:
    std::filesystem::path m_output;
    std::filesystem::path m_errors;
    pid_t m_pid = 0;
};

} // namespace velmorin::test_support
