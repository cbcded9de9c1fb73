/*
 * Builds the names an update uses beside the program's folder, and the random token that keeps one
 * update's names apart from another's. The update record rebuilds names from a token to recognise
 * them.
 */
#include "shell/updater/update_paths.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace velmorin {

namespace {

constexpr std::size_t TOKEN_LENGTH = 16;

} // namespace

std::string new_update_token()
{
    std::random_device random;
    char token[TOKEN_LENGTH + 1];
    // %08x pads each draw to at least eight lowercase hex digits; the buffer keeps sixteen plus
    // the terminator.
    std::snprintf(token, sizeof token, "%08x%08x", random(), random());
    return token;
}

bool is_update_token(std::string_view token)
{
    return token.size() == TOKEN_LENGTH && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

UpdatePaths update_paths(const std::filesystem::path& program_dir, std::string_view token)
{
    const auto parent = program_dir.parent_path();
    const std::string hidden = "." + program_dir.filename().string();
    // "/opt/velmorin" with token "0123456789abcdef" gives
    // "/opt/.velmorin.download-0123456789abcdef".
    auto named = [&](const char* kind) { return parent / (hidden + "." + kind + "-" + std::string(token)); };
    return { named("download"), named("unpack"), named("update"), named("old") };
}

UpdateLeftovers recorded_leftovers(const UpdatePaths& paths)
{
    return { { paths.download, paths.unpacked }, { paths.release, paths.aside } };
}

} // namespace velmorin
