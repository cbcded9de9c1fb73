#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace velmorin::test_support {

// Takes every name under which keep_unreadable_file could keep `file` (NAME.corrupt, then
// .corrupt.1 up to the writers' last numbered name) with an empty file of its own, so that
// the file can be neither moved nor copied aside.
void take_every_kept_name(const std::filesystem::path& file);

// What a child run by run_as_normal_user did: its exit status, or -1 when it did not exit, and
// what it wrote to standard error.
struct ChildRun {
    int status = -1;
    std::string errors;
};

// Runs `body` in a child process as a user that the file modes bind, for a file at mode 0200
// that the user cannot read. As root, the child first gives `owned` and everything under it to
// the user `nobody` (65534) and then takes that user's and group's identity; any other user
// stays as it is. The child's exit status is what `body` returns. `refusal` says why the child
// could not be made (no user to become), for GTEST_SKIP; the run is then not made.
ChildRun run_as_normal_user(
    const std::filesystem::path& owned, const std::function<int()>& body, std::string& refusal);

} // namespace velmorin::test_support
