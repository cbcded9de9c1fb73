#pragma once

// How this executable was packaged. The executable carries a fixed marker in its read-only data
// whose last three letters name the package kind; a build from source leaves them "SRC", and the
// package build rewrites them in the packaged copy (`codegen mark-bundle`), so one build makes
// both. Header-only but for `bundle_type`: the build's host tool uses it too.

#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

inline constexpr char BUNDLE_MARKER[] = "__VELMORIN_BUNDLE_TYPE__SRC";

struct BundleKind {
    std::string_view name;
    // The marker's last three letters.
    std::string_view letters;
};

inline constexpr BundleKind BUNDLE_KINDS[] = { { "deb", "DEB" } };

// "deb" for the Debian package; none for a build from source, also when installed by hand.
std::optional<std::string> bundle_type();

} // namespace velmorin
