#pragma once

// Child processes that end with the program.
//
// Every child is forked on one long-lived spawner thread, in a process group of its own, with
// a parent-death signal (SIGKILL) tied to that thread. The thread never ends before the
// program does, so when the program dies - even by SIGKILL - its children die with it.

#include "common/result.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmorin {

// Variable name -> value; handed to the child as its whole environment.
using Environment = std::map<std::string, std::string>;

// The program's own environment as it stands now.
Environment inherited_environment();

enum class OutputFileMode { Append, Truncate };

struct ChildSpec {
    // Started directly (execve), never through a shell; no PATH search. A relative path
    // counts from the program's current folder, not from `working_directory`.
    std::filesystem::path program{};
    // argv[1...]; argv[0] is the program path.
    std::vector<std::string> arguments{};
    Environment environment{};
    // Empty: the program's current folder.
    std::filesystem::path working_directory{};
    // None: standard output and standard error are captured (read while the child runs).
    // Set: both go to this file, which is created when missing.
    std::optional<std::filesystem::path> output_file{};
    OutputFileMode output_file_mode = OutputFileMode::Append;
};

// A running (or ended) child. Standard input is /dev/null. Destroying the handle kills the
// child's whole process group and reaps the child.
class Child {
public:
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const;

    // The exit status once the child has ended and its captured output is complete; none
    // while it runs. A child ended by a signal gets 128 + the signal number (never 0).
    std::optional<int> try_wait();
    // Waits up to `timeout`; none when the child still runs then.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    // Waits without a time limit.
    int wait();
    // The signal that ended the child; none while it runs or when it exited by itself. Tells a
    // crash or a kill from an exit status of 128 or more.
    std::optional<int> end_signal() const;

    // Sends SIGKILL to the child's process group. Harmless after the child has ended.
    void kill();

    // Everything the child wrote so far; complete once a wait has returned a status.
    // Empty when the output went to a file.
    std::string stdout_text() const;
    std::string stderr_text() const;

    struct Impl;
    explicit Child(std::unique_ptr<Impl>);

private:
    std::unique_ptr<Impl> m_impl;
};

// Starts a child from the process-wide spawner thread and returns once it runs (exec done).
// Fails with "start {program}: {reason}" when the program cannot be started (missing, not
// executable, bad working folder, output file cannot be opened). Callable from any thread.
[[nodiscard]] Result<std::unique_ptr<Child>> spawn_child(ChildSpec launch);

} // namespace velmorin
