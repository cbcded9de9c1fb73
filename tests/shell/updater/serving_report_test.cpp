/*
 * Checks ServingReport. It takes a descriptor number from the variable that HAND_OVER_FD_VARIABLE
 * names, clears that variable, marks the descriptor close-on-exec, and writes a port and a newline
 * there. Only the first send reaches the socket. A descriptor that is not a socket, or a value
 * that is not a number, gets nothing written.
 */
#include "shell/updater/new_program.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

// Reads 64 bytes at a time until end of file or an error, so it returns only once the report's end
// of the socket is closed.
std::string read_all(int fd)
{
    std::string text;
    char buffer[64];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

TEST(ServingReport, ReportsThePortOnceOnTheSocketTheEnvironmentNames)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ScopedEnvironment environment;
    environment.set(HAND_OVER_FD_VARIABLE, std::to_string(ends[1]));

    auto report = ServingReport::take_from_environment();
    // Gone from the environment, and kept from the program's children.
    EXPECT_EQ(std::getenv(HAND_OVER_FD_VARIABLE), nullptr);
    EXPECT_EQ(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    report.send(23456);
    report.send(23457);
    // Let go of after the report: the reader sees its end.
    EXPECT_EQ(read_all(ends[0]), "23456\n");
    ::close(ends[0]);
}

TEST(ServingReport, WritesIntoNothingButASocket)
{
    TempHome home;
    const auto file = home.root() / "inherited.txt";
    write_file(file, "");
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // An open regular file, standard output, a negative number, a number with trailing text and an
    // empty value: in each case the variable must still be cleared and nothing written.
    const std::string values[] = { std::to_string(fd), "1", "-1", "3x", "" };
    ScopedEnvironment environment;
    for (const auto& value : values) {
        environment.set(HAND_OVER_FD_VARIABLE, value);
        auto report = ServingReport::take_from_environment();
        EXPECT_EQ(std::getenv(HAND_OVER_FD_VARIABLE), nullptr) << value;
        report.send(23456);
    }
    ::close(fd);
    EXPECT_EQ(read_file(file), "");
}

} // namespace
