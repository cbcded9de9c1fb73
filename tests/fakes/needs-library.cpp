// A side program that cannot start without the shared library kept beside it: it has no
// RUNPATH, so the loader finds the library only through LD_LIBRARY_PATH. Prints the
// library's greeting and its own current folder, one a line.

#include <cstdio>
#include <filesystem>

extern "C" const char* beside_library_greeting();

int main()
{
    std::printf("%s\n%s\n", beside_library_greeting(), std::filesystem::current_path().c_str());
    return 0;
}
