// Stand-in for the speech engine's CPU build; see fake_whisper.h.
#include "fake_whisper.h"

int main(int argc, char** argv)
{
    return fake_whisper::run(argc, argv, "cpu");
}
