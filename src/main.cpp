#include <cstdio>

int main()
{
    std::puts("velmorin: starting");
    return 0;
}
