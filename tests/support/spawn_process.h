#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmorin::test_support {

// Starts `argv[0]` (a path, or a name looked up in PATH) with exactly `variables` ("NAME=value")
// as its environment; standard output and error go to the files named, when named, else stay
// the test's. 0 when it cannot be started.
pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& variables,
    const std::filesystem::path& output = {}, const std::filesystem::path& errors = {});

// "NAME=value" for each of the names set in the test's own environment.
std::vector<std::string> inherited(std::initializer_list<const char*> names);

} // namespace velmorin::test_support
