#include "lib/run.h"

int main(int argc, char** argv)
{
    return velmorin::run(argc, argv);
}
