#pragma once

#include <filesystem>
#include <string_view>

namespace velmorin {

// Whether web views on this machine draw with a software renderer: no render node under
// `dri_folder` (/dev/dri holds renderD128 and up wherever a GPU driver can render), or Mesa
// told to render in software (`libgl_always_software`: LIBGL_ALWAYS_SOFTWARE, empty when unset).
// Virtual machines without 3D, containers and many remote sessions land here.
bool renders_in_software(const std::filesystem::path& dri_folder, std::string_view libgl_always_software);

// The same for this machine, asked once.
bool machine_renders_in_software();

} // namespace velmorin
