#pragma once

#include "support/spawn_process.h"
#include "support/wait_until.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace velmorin::test_support {

// A sound server of the test's own, for tests that kill or freeze it: one tone source "tone"
// (described as "Test Tone", the default) and one sink, in a runtime folder of its own so that
// the shared server of with-audio-server is never touched.
class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        char folder[] = "/tmp/velmorin-sound-XXXXXX";
        m_root = ::mkdtemp(folder);
        std::filesystem::create_directory(m_root / "xdg");
        std::filesystem::permissions(m_root / "xdg", std::filesystem::perms::owner_all);
        std::ofstream(m_root / "test.pa") << "load-module module-native-protocol-unix auth-anonymous=1\n"
                                             "load-module module-null-sink sink_name=out\n"
                                             "load-module module-sine-source source_name=tone rate=16000 "
                                             "frequency=440\n"
                                             "update-source-proplist tone device.description=\"Test Tone\"\n"
                                             "set-default-source tone\n"
                                             "set-default-sink out\n";
        start();
    }
    ~PrivateSoundServer()
    {
        end();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    std::string address() const { return "unix:" + (m_root / "xdg" / "pulse" / "native").string(); }

    // Starts the server (again) and waits until it answers.
    bool start()
    {
        std::vector<std::string> variables = inherited({ "HOME", "PATH", "LC_ALL" });
        variables.push_back("XDG_RUNTIME_DIR=" + (m_root / "xdg").string());
        m_pid = spawn_process(
            { "pulseaudio", "-n", "-F", (m_root / "test.pa").string(), "--exit-idle-time=-1",
                "--disallow-exit", "--daemonize=no", "--log-target=file:" + (m_root / "pulse.log").string() },
            variables);
        if (m_pid == 0)
            return false;
        std::string probe = "PULSE_SERVER=" + address() + " pactl info >/dev/null 2>&1";
        return wait_until([&] { return std::system(probe.c_str()) == 0; });
    }

    // Ends the server at once, as a crash would.
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    // Freezes it: connections are accepted, nothing is answered.
    void freeze() { ::kill(m_pid, SIGSTOP); }

private:
    std::filesystem::path m_root;
    pid_t m_pid = 0;
};

} // namespace velmorin::test_support
