// One signature check of a downloaded update, as lines: the signing key's file (its comment
// line and key line, Base64-encoded here as the manifest keeps it), the four lines of the
// package's signature file, then the package's bytes.

#include "fuzz_input.h"
#include "shell/updater/minisign.h"

#include <cstdint>
#include <cstdlib>
#include <sodium.h>
#include <string>

using namespace velmorin;
using fuzzing::next_line;

namespace {

std::string base64(std::string_view bytes)
{
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

std::string take_lines(std::string_view& input, int count)
{
    std::string lines;
    for (int i = 0; i < count && !input.empty(); ++i) {
        lines += next_line(input);
        lines += '\n';
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzzing::input_text(data, size);
    std::string key_file = take_lines(input, 2);
    std::string signature_file = take_lines(input, 4);
    std::string_view package = input;

    (void)parse_minisign_signature(signature_file);
    auto key = parse_minisign_public_key(base64(key_file));
    if (!key)
        return 0;
    if (verify_minisign_signature(package, signature_file, *key)) {
        // Ed25519 signs these exact bytes: one byte more is another package.
        std::string longer = std::string(package) + '\n';
        if (verify_minisign_signature(std::string_view(longer), signature_file, *key))
            std::abort();
    }
    return 0;
}
