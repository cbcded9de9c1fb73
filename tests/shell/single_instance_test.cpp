#include "shell/loop_thread.h"
#include "shell/single_instance.h"
#include "support/temp_home.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

TEST(SingleInstance, ALaterLaunchAsksTheRunningOneToShowAndHandsOver)
{
    TempHome home;
    const auto path = home.root() / "instance.sock";
    LoopThread loop;
    std::atomic<int> shown{ 0 };
    auto first = loop.run([&] { return SingleInstance::acquire(path, [&] { ++shown; }); });
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));

    for (int launch = 1; launch <= 2; ++launch) {
        auto later = SingleInstance::acquire(path, [] { FAIL() << "the later launch must not listen"; });
        ASSERT_TRUE(later);
        EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*later));
        // The answer comes after the running instance has shown its window.
        EXPECT_EQ(shown.load(), launch);
    }
    loop.run([&] { std::get<0>(*first).reset(); });
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SingleInstance, ASocketLeftByACrashedRunIsReplaced)
{
    TempHome home;
    const auto path = home.root() / "instance.sock";
    {
        // Bound and closed without unlinking, as a killed process leaves it.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    LoopThread loop;
    auto acquired = loop.run([&] { return SingleInstance::acquire(path, [] {}); });
    ASSERT_TRUE(acquired);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*acquired));
    loop.run([&] { std::get<0>(*acquired).reset(); });

    write_file(path, "not a socket");
    auto refused = SingleInstance::acquire(path, [] {});
    EXPECT_FALSE(refused);
}

} // namespace
