#include "lib/launch_key.h"

#include "shell/bridge.h"

namespace velmorin {

Result<std::string> make_launch_api_key()
{
    // A key built from the clock and the process id could be guessed by any local program.
    auto random = random_hex(16);
    if (!random)
        return random.error();
    return std::string(LAUNCH_KEY_PREFIX) + *random;
}

} // namespace velmorin
