#include "lib/app_handle.h"

#include "modules/audio/chime.h"

#include <cstdio>
#include <unistd.h>

namespace velmorin {

void AppHandle::end_process_now(int code)
{
    // Console lines already written must not be lost; nothing else is cleaned up.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void AppHandle::play_chime_in_background()
{
    velmorin::play_chime();
}

} // namespace velmorin
