// A child for the spawner's tests: does one thing named by its first argument.
//   args A B ...      prints each argument on a line of its own
//   env NAME          prints the variable's value, or "<unset>"
//   cwd               prints the current folder
//   stdin             prints how many bytes standard input held
//   flood N           writes N bytes to standard error, then N to standard output
//   exit CODE         exits with CODE
//   signal NUMBER     ends itself with that signal
//   hang              prints "ready" and waits to be killed
//   grandchild        starts a child that waits to be killed, prints its pid, exits
//   signals           prints its blocked and ignored signal sets as the kernel lists them

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

[[noreturn]] void hang()
{
    for (;;)
        ::pause();
}

void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0)
            std::exit(99);
        text.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    std::string_view mode = argv[1];
    if (mode == "args") {
        for (int i = 2; i < argc; ++i)
            std::printf("%s\n", argv[i]);
    } else if (mode == "env" && argc == 3) {
        const char* value = std::getenv(argv[2]);
        std::printf("%s\n", value ? value : "<unset>");
    } else if (mode == "cwd") {
        std::printf("%s\n", std::filesystem::current_path().c_str());
    } else if (mode == "stdin") {
        size_t total = 0;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
            total += static_cast<size_t>(n);
        std::printf("%zu\n", total);
    } else if (mode == "flood" && argc == 3) {
        std::string block(std::stoul(argv[2]), 'x');
        write_all(STDERR_FILENO, block);
        write_all(STDOUT_FILENO, block);
    } else if (mode == "exit" && argc == 3) {
        return std::atoi(argv[2]);
    } else if (mode == "signal" && argc == 3) {
        // The default action, even where a sanitizer runtime has put in its own handler.
        int number = std::atoi(argv[2]);
        std::signal(number, SIG_DFL);
        std::raise(number);
        return 98;
    } else if (mode == "hang") {
        write_all(STDOUT_FILENO, "ready\n");
        hang();
    } else if (mode == "grandchild") {
        pid_t pid = ::fork();
        if (pid == 0)
            hang();
        write_all(STDOUT_FILENO, std::to_string(pid) + "\n");
    } else if (mode == "signals") {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:"))
                std::printf("%s\n", line.c_str());
    } else {
        return 64;
    }
    return 0;
}
