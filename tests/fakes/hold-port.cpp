// Holds a free port on 127.0.0.1 for tests that cannot hold one themselves (node has no
// SO_REUSEPORT): prints the port, then holds it until its standard input ends, as it does when
// the test process that started it ends.
#include "../support/loopback_port.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    std::printf("%u\n", static_cast<unsigned>(velmorin::test_support::free_loopback_port()));
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    return 0;
}
