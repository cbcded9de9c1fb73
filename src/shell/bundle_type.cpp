#include "shell/bundle_type.h"

namespace velmorin {

std::optional<std::string> bundle_type()
{
    // Read through volatile: the letters change after the build, so the compiler must not fold
    // them into the constant it sees.
    const volatile char* marker = BUNDLE_MARKER;
    std::string letters;
    for (std::size_t i = sizeof BUNDLE_MARKER - 4; i + 1 < sizeof BUNDLE_MARKER; ++i)
        letters += marker[i];
    for (const auto& kind : BUNDLE_KINDS) {
        if (kind.letters == letters)
            return std::string(kind.name);
    }
    return std::nullopt;
}

} // namespace velmorin
