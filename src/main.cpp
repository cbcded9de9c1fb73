#include "lib/run.h"
#include "platform/descriptor_limit.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Before any thread starts: each of the bridge's connections holds a descriptor.
    if (auto raised = velmorin::raise_descriptor_limit(); !raised)
        std::fprintf(stderr, "velmorin: %s\n", raised.error().message.c_str());
    return velmorin::run(argc, argv);
}
