/*
 * Decides whether web views draw in software, from Mesa's environment override and whether a DRI
 * render node exists. The answer for this machine is cached.
 */
#include "shell/software_rendering.h"

#include <cstdlib>
#include <system_error>

namespace velmorin {

bool renders_in_software(const std::filesystem::path& dri_folder, std::string_view libgl_always_software)
{
    // Any value except empty, "0" or "false" forces software, for example "1" or "true".
    if (!libgl_always_software.empty() && libgl_always_software != "0" && libgl_always_software != "false")
        return true;
    std::error_code error;
    // A missing or unreadable folder ends the loop with `error` set, so the answer is software.
    for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD"))
            return false;
    }
    return true;
}

bool machine_renders_in_software()
{
    // Computed once, on the first call; later changes to the environment are not seen.
    static const bool software = [] {
        const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        return renders_in_software("/dev/dri", forced ? forced : "");
    }();
    return software;
}

} // namespace velmorin
