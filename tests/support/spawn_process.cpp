/*
 * Starts a child with posix_spawnp, a given argument list and exactly the given environment,
 * sending its standard output and error to files when paths are given; inherited builds such
 * environment entries from the test's own variables.
 */
#include "support/spawn_process.h"

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace velmorin::test_support {

pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& variables,
    const std::filesystem::path& output, const std::filesystem::path& errors)
{
    // Builds the null-terminated char* arrays posix_spawnp takes; they point into the caller's
    // strings, which outlive the call.
    auto pointers = [](const std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (const auto& text : texts)
            list.push_back(const_cast<char*>(text.c_str()));
        list.push_back(nullptr);
        return list;
    };
    auto arguments = pointers(argv);
    auto environment = pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (auto [fd, path] : { std::pair{ STDOUT_FILENO, &output }, std::pair{ STDERR_FILENO, &errors } }) {
        // An empty path leaves that stream as the test's; a named file is created or truncated
        // with mode 0600.
        if (!path->empty())
            posix_spawn_file_actions_addopen(&actions, fd, path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environment.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> inherited(std::initializer_list<const char*> names)
{
    std::vector<std::string> variables;
    for (const char* name : names) {
        if (const char* value = std::getenv(name))
            variables.push_back(std::string(name) + "=" + value);
    }
    return variables;
}

} // namespace velmorin::test_support
